/*
 * Both readers fill a Paging from the query, and ReadPaging alone passes it through Normalized.
 */
#include "base/http/paging.h"

namespace loom::http {

Paging ReadPaging(const Request& request, int64_t default_size) {
  const Paging asked{.page = request.PositiveQuery("page", 1),
                     .per_page = request.PositiveQuery("per_page", default_size)};
  return asked.Normalized();
}

Paging ReadPagingAsSent(const Request& request, int64_t default_size) {
  const auto read = [&](std::string_view name, int64_t absent) {
    // With `per_page=x` this gives 0, while a query without `per_page` gives `default_size`.
    return request.query().Has(name) ? request.IntQuery(name, 0) : absent;
  };
  return {.page = read("page", 1), .per_page = read("per_page", default_size)};
}

}  // namespace loom::http
