// Answers of lists whose rows may carry long texts: the ids of the matches are read first, then
// the rows by their ids a batch at a time as they are written, so that what is held at once is
// bounded by bytes (see db::ListedRows).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/db/listed_rows.h"
#include "base/db/query.h"
#include "base/http/stream.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// Reads the row of `id` among `rows`, as `view` shows it, from the batch of `listed` that holds
// it; none for a row gone meanwhile.
template <typename Record, typename View>
auto ReadListedRow(db::ListedRows<Record>& listed, uint64_t id, const View& view)
    -> Result<std::optional<std::decay_t<std::invoke_result_t<const View&, Record>>>> {
  auto row = TRY(listed.Read(id));
  if (!row) return std::nullopt;
  return view(*std::move(row));
}

// Adds the rows of `ids` among `rows` to `answer`, each as `view` shows it, read a batch at a time
// (see db::ListedRows), and finishes it (see http::PageStream::AddEach).
template <typename Record, typename View = std::identity>
Result<Reply> AddListedRows(http::PageStream& answer, const db::Query<Record>& rows,
                            const std::vector<uint64_t>& ids, const View& view = {}) {
  db::ListedRows<Record> listed(rows, ids);
  return answer.AddEach(ids, [&](uint64_t id) { return ReadListedRow(listed, id, view); });
}

// The answer of Ok(list), where `list` holds view(row) for each row of TRY(rows.Find()), byte for
// byte. A row gone meanwhile is left out; a failure before anything is sent is returned, and one
// after abandons the answer (see http::PageStream).
template <typename Record, typename View = std::identity>
Result<Reply> StreamRows(Request& request, const db::Query<Record>& rows, const View& view = {}) {
  const auto ids = TRY(rows.template Pluck<uint64_t>("id"));
  http::PageStream answer(request);
  return AddListedRows(answer, rows, ids, view);
}

// The answer of Ok({{key, list}}), where `list` holds the rows of TRY(rows.Find()), in the same
// way.
template <typename Record>
Result<Reply> StreamRowsUnder(Request& request, std::string_view key,
                              const db::Query<Record>& rows) {
  const auto ids = TRY(rows.template Pluck<uint64_t>("id"));
  http::PageStream answer(request, Json::Object(), key, Json::Object());
  return AddListedRows(answer, rows, ids);
}

// The answer of Ok({{"list", list}, {"total", list.size()}}) for the rows of TRY(rows.Find()), in
// the same way; the total counts the rows written.
template <typename Record>
Result<Reply> StreamCounted(Request& request, const db::Query<Record>& rows) {
  const auto ids = TRY(rows.template Pluck<uint64_t>("id"));
  auto answer = http::PageStream::Counted(request);
  return AddListedRows(answer, rows, ids);
}

// The answer of Page(TRY(rows.FindPage(paging)), paging), byte for byte, in the same way.
template <typename Record>
Result<Reply> StreamPage(Request& request, const db::Query<Record>& rows, const Paging& paging) {
  const auto found = TRY(rows.template PluckPage<uint64_t>("id", paging.page, paging.per_page));
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  return AddListedRows(answer, rows, found.list);
}

}  // namespace loom::corvane::handler
