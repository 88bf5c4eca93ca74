// Two ways in which auto-ops routes answer in spite of a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/db/listed_rows.h"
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

// Writes the rows of `ids` among `rows` into `answer`, each as `show` gives it, read as it is
// written, and finishes it. A row gone meanwhile is left out; a row that cannot be read is logged
// with `find`, and ends the list where it stands (an empty one, if it was the first).
template <typename Record, typename Show>
Reply SendRowsOrEnd(http::PageStream& answer, const db::Query<Record>& rows,
                    const std::vector<uint64_t>& ids, std::string_view find, const Show& show) {
  using Shown = std::decay_t<std::invoke_result_t<const Show&, Record>>;
  db::ListedRows<Record> listed(rows, ids);
  auto sent = answer.AddEach(ids, [&](uint64_t id) -> Result<std::optional<Shown>> {
    auto row = listed.Read(id);
    log::WarnIfFailed(row, find);
    if (!row) return std::move(row).error();
    if (!*row) return std::nullopt;
    return show(std::move(**row));
  });
  return sent ? *std::move(sent) : answer.Finish();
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
  return SendRowsOrEnd(answer, rows, ids.value_or(std::vector<uint64_t>()), failures.find,
                       [](Record row) { return View{std::move(row)}; });
}

}  // namespace loom::corvane::handler
