#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/query.h"
#include "base/log/log.h"

namespace loom::corvane::repository {

// What is logged when the count or the read of a page fails, and whose list it was.
struct PageWarnings {
  std::string_view count;
  std::string_view find;
  log::Field scope;
};

// For lists that are shown even when the database fails: a failed count reads as 0 and a failed
// read as an empty page.
template <db::Record R>
db::Paged<R> FindPageOrEmpty(const db::Query<R>& query, const Paging& paging,
                             const PageWarnings& warnings) {
  auto total = query.Count();
  log::WarnIfFailed(total, warnings.count, {warnings.scope});
  auto list = query.Page(paging.page, paging.per_page).Find();
  log::WarnIfFailed(list, warnings.find, {warnings.scope});
  return {std::move(list).value_or(std::vector<R>()), total.value_or(0)};
}

// The ids of the page that FindPageOrEmpty reads, in its order, failing in the same way: for lists
// whose rows are then read one at a time.
template <db::Record R>
db::Paged<uint64_t> FindPageIDsOrEmpty(const db::Query<R>& query, const Paging& paging,
                                       const PageWarnings& warnings) {
  auto total = query.Count();
  log::WarnIfFailed(total, warnings.count, {warnings.scope});
  auto ids = query.Page(paging.page, paging.per_page).template Pluck<uint64_t>("id");
  log::WarnIfFailed(ids, warnings.find, {warnings.scope});
  return {std::move(ids).value_or(std::vector<uint64_t>()), total.value_or(0)};
}

}  // namespace loom::corvane::repository
