/*
 * Both escapers leave the same characters alone and differ only in how they write a blank. Both
 * unescapers go through Unescape, which validates the text before it decodes.
 */
#include "base/http/wire/escape.h"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace loom::http {
namespace {

namespace urls = boost::urls;

urls::encoding_opts BlankAsPlus(bool enabled) {
  urls::encoding_opts options;
  options.space_as_plus = enabled;
  return options;
}

Result<std::string> Unescape(std::string_view text, urls::encoding_opts options) {
  const auto checked = urls::make_pct_string_view(text);
  // Without this test, a text such as "a%" would reach decode(), which can be called only on a
  // checked view.
  if (!checked) return Errorf("invalid URL escape");
  return checked->decode(options);
}

}  // namespace

std::string PathEscape(std::string_view text) {
  return urls::encode(text, urls::unreserved_chars, BlankAsPlus(false));
}

std::string QueryEscape(std::string_view text) {
  return urls::encode(text, urls::unreserved_chars, BlankAsPlus(true));
}

Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, BlankAsPlus(false));
}

Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, BlankAsPlus(true));
}

}  // namespace loom::http
