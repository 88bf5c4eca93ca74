// Two ways in which auto-ops routes answer in spite of a failure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/query.h"
#include "base/http/stream.h"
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

// Answers with the page `list` of `total`, writing its items out one at a time and letting go of
// each as it is written, since an item can carry long texts.
template <typename View, typename Item>
Reply StreamedPage(Request& request, std::vector<Item> list, int64_t total, const Paging& paging) {
  http::PageStream answer(request, total, paging.page, paging.per_page);
  for (Item& item : list) answer.Add(Json(View{std::exchange(item, Item())}));
  return answer.Finish();
}

template <typename Item>
Reply StreamedPage(Request& request, db::Paged<Item> found, const Paging& paging) {
  return StreamedPage<Item>(request, std::move(found.list), found.total, paging);
}

// Answers with a page of the rows, each shown as a `View`, reading the page's rows and writing them
// out one at a time, since a row can carry long texts. A total that cannot be read is 0, and a page
// that cannot be read is empty; a row gone meanwhile is left out, and one that cannot be read once
// the page has begun ends it where it stands.
template <typename View, typename Record>
Reply PageOrEmpty(Request& request, const db::Query<Record>& rows, const Paging& paging,
                  ListFailures failures) {
  const auto total = rows.Count();
  log::WarnIfFailed(total, failures.count);
  const auto ids = rows.Page(paging.page, paging.per_page).template Pluck<uint64_t>("id");
  log::WarnIfFailed(ids, failures.find);
  http::PageStream answer(request, total.value_or(0), paging.page, paging.per_page);
  auto sent = answer.AddEach(ids.value_or(std::vector<uint64_t>()),
                             [&](uint64_t id) -> Result<std::optional<View>> {
                               auto row = rows.WhereID(id).FirstOrNone();
                               log::WarnIfFailed(row, failures.find);
                               if (!row) return std::move(row).error();
                               if (!*row) return std::nullopt;
                               return View{std::move(**row)};
                             });
  return sent ? *std::move(sent) : answer.Finish();
}

}  // namespace loom::corvane::handler
