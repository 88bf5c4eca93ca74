// Two ways in which auto-ops routes answer in spite of a failure.
#pragma once

#include <string_view>

#include "base/db/query.h"
#include "base/log/log.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// A body that is missing or unreadable counts as an empty one.
template <typename Body>
Body BodyOrEmpty(Request& request) {
  return request.Bind<Body>().value_or(Body());
}

// The log messages for the two halves of a list.
struct ListFailures {
  std::string_view count;
  std::string_view find;
};

// Answers with a page of the rows, each shown as a `View`. A total that cannot be read is 0, and a
// page that cannot be read is empty.
template <typename View, typename Record>
Reply PageOrEmpty(const db::Query<Record>& rows, const Paging& paging, ListFailures failures) {
  const auto total = rows.Count();
  log::WarnIfFailed(total, failures.count);
  const auto page = rows.Page(paging.page, paging.per_page).Find();
  std::vector<View> list;
  if (log::WarnIfFailed(page, failures.find)) {
    for (const Record& row : *page) list.push_back(View{row});
  }
  return Page(list, total.value_or(0), paging.page, paging.per_page);
}

}  // namespace loom::corvane::handler
