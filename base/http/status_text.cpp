/*
 * Gives a status code's reason phrase from Boost.Beast's table, turning codes unknown there into
 * an empty string.
 */
#include "base/http/status_text.h"

#include <boost/beast/http/status.hpp>

namespace loom::http {

std::string StatusText(int status) {
  namespace beast = boost::beast::http;
  const beast::status known = beast::int_to_status(static_cast<unsigned>(status));
  return known == beast::status::unknown ? "" : std::string(beast::obsolete_reason(known));
}

}  // namespace loom::http
