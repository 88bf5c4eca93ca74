// What the paged and filtered listings share.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/core/time.h"
#include "base/db/query.h"
#include "base/json/fields.h"

namespace loom::platform {

// Both ends are included; the zero time is no bound.
struct TimeRange {
  Time start;
  Time end;

  template <db::Record R>
  db::Query<R> Apply(const db::Query<R>& query, const std::string& column = "created_at") const {
    return query.WhereIfSet(column + " >= ?", start).WhereIfSet(column + " <= ?", end);
  }
};

// A page as the client asked for it.
struct Paging {
  static constexpr int64_t kMaxPerPage = 200;
  static constexpr int64_t kUsualPerPage = 20;

  int64_t page = 1;
  int64_t per_page = 0;
  int64_t default_per_page = kUsualPerPage;  // In place of a size that is out of range.

  int64_t EffectivePage() const { return page < 1 ? 1 : page; }
  int64_t EffectiveSize() const {
    return per_page < 1 || per_page > kMaxPerPage ? default_per_page : per_page;
  }

  template <db::Record R>
  Result<db::Paged<R>> NewestFirst(const db::Query<R>& query,
                                   const std::string& column = "created_at") const {
    return query.Order(column + " DESC, id DESC").FindPage(EffectivePage(), EffectiveSize());
  }
};

struct Tally {
  std::string value;
  int64_t count = 0;
};
JSON_FIELDS(Tally, value, count);

// How many rows hold each value of `column`, by the value's text.
template <db::Record R>
Result<std::map<std::string, int64_t>> CountBy(const db::Query<R>& rows,
                                               const std::string& column) {
  const auto groups = rows.Select(column + "::text AS value, COUNT(*) AS count").Group(column);
  std::map<std::string, int64_t> counts;
  for (const Tally& tally : TRY(groups.template Scan<Tally>())) counts[tally.value] += tally.count;
  return counts;
}

// For what only adorns an answer: a record of zeros when there is no match or the query fails.
template <db::Record R>
R FindOrEmpty(const db::Query<R>& rows) {
  return rows.FirstOrNone().value_or(std::nullopt).value_or(R());
}

}  // namespace loom::platform
