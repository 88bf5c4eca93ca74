// The two ends of a paged list:
//
//   const Paging paging = ReadPaging(request);
//   return Page(TRY(meetings_.List(request.context(), paging)), paging);
#pragma once

#include <cstdint>
#include <utility>

#include "base/core/paging.h"
#include "base/http/reply.h"
#include "base/http/request.h"

namespace loom::http {

// From the query parameters "page" and "per_page", ready for use. One that is no positive integer
// has its default; a size above 100 is 20, whatever `default_size` is.
Paging ReadPaging(const Request& request, int64_t default_size = Paging::kDefaultSize);

// For routes with bounds of their own, or that repeat the request: an absent parameter has its
// default, one that is no integer is 0, and nothing is `Normalized` yet.
Paging ReadPagingAsSent(const Request& request, int64_t default_size = Paging::kDefaultSize);

// Answers with `found.list` and `found.total`, as in a `db::Paged`. The list of a `found` given as
// an rvalue is moved into the answer rather than copied.
template <typename Found>
Reply Page(Found&& found, const Paging& paging) {
  const int64_t total = found.total;
  return Page(std::forward<Found>(found).list, total, paging.page, paging.per_page);
}

}  // namespace loom::http
