// What the paged and filtered listings share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/db/query.h"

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

  int64_t page = 1;
  int64_t per_page = 0;
  int64_t default_per_page = 20;  // In place of a size that is out of range.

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

}  // namespace loom::platform
