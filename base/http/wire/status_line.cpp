/*
 * Looks the status up in Beast's list of known codes; one that is not there, such as 799, gives
 * the bare number without a phrase.
 */
#include "base/http/wire/status_line.h"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace loom::http {

std::string StatusLine(int status) {
  namespace beast = boost::beast::http;
  const beast::status known = beast::int_to_status(static_cast<unsigned>(status));
  if (known == beast::status::unknown) return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(beast::obsolete_reason(known)));
}

}  // namespace loom::http
