/*
 * Splits URL text into parts, merges a reference with a base and joins the parts again. Parse cuts
 * off the fragment, the query, the scheme and the authority in that order, and what remains is the
 * path. The parts stay escaped, so the writing methods only add delimiters. Resolve fills absent
 * parts from this URL and removes dot segments last.
 */
#include "base/http/wire/url.h"

#include <algorithm>
#include <ranges>
#include <vector>

#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/digit_chars.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "base/http/wire/escape.h"

// The splitting is done here because Boost.URL 1.81 reads the host "127.0.0.1.example.com" as
// 127.0.0.1, and checks of the host depend on getting that right.
namespace loom::http {
namespace {

namespace urls = boost::urls;
namespace grammar = urls::grammar;

constexpr size_t kNone = std::string_view::npos;
constexpr unsigned char kLoopbackNetwork = 127;

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
// The ASCII test comes first because bytes from 0x80 up are negative where char is signed, and
// would pass as less than a blank.
bool IsControl(char c) { return IsAscii(c) && (c < ' ' || c == 0x7f); }

bool IsScheme(std::string_view text) {
  return !text.empty() && grammar::alpha_chars(text.front()) &&
         std::ranges::all_of(text, [](char c) {
           return grammar::alnum_chars(c) || c == '+' || c == '-' || c == '.';
         });
}

bool IsHostCharacter(char c) {
  // "%" is not accepted, so a host cannot hide a delimiter in an escape; neither is ":", so
  // "a:b:80" is refused once its port is cut off.
  return !IsAscii(c) || grammar::alnum_chars(c) || std::string_view("-._~!$&'()*+,;=").contains(c);
}

// Removes from `text` everything from `position` on, and returns what followed that delimiter.
std::string_view CutTail(std::string_view& text, size_t position) {
  if (position == kNone) return {};
  const std::string_view tail = text.substr(position + 1);
  text = text.substr(0, position);
  return tail;
}

// Escapes the characters that browsers tolerate and a request line does not.
std::string EscapeTolerated(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // "%" counts as plain, so that text already escaped is not escaped twice.
    const bool plain = IsAscii(c) && !std::string_view(" \"<>[\\]^`{|}").contains(c);
    escaped += plain ? std::string(1, c) : PathEscape({&c, 1});
  }
  return escaped;
}

Result<void> ReadAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the userinfo: "a@b@c" has the host "c".
  if (const size_t at = authority.rfind('@'); at != kNone) {
    url.user_info = authority.substr(0, at);
    // Userinfo that would need escaping is refused, not repaired.
    if (EscapeTolerated(url.user_info) != url.user_info) return Errorf("invalid userinfo");
    authority.remove_prefix(at + 1);
  }
  // The colons of an IPv6 address must not be taken for a port. "[::1]" ends in a bracket and is
  // left whole, while "[::1]:8443" is cut at its last colon.
  if (!authority.ends_with(']')) url.port = CutTail(authority, authority.rfind(':'));
  if (!std::ranges::all_of(url.port, grammar::digit_chars))
    return Errorf("invalid port after host");
  if (authority.starts_with('[') && authority.ends_with(']')) {
    url.host = authority.substr(1, authority.size() - 2);
    if (!urls::parse_ipv6_address(url.host)) return Errorf("invalid IPv6 address");
    return {};
  }
  if (!std::ranges::all_of(authority, IsHostCharacter)) {
    return Errorf("invalid character in host name");
  }
  url.host = authority;
  return {};
}

// Applies the "." and ".." segments of an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::vector<std::string_view> kept;
  for (const auto piece : std::views::split(path.substr(1), '/')) {
    const std::string_view segment(piece.begin(), piece.end());
    // At the root ".." has nothing to drop, so "/../z" gives "/z".
    if (segment == ".." && !kept.empty()) kept.pop_back();
    if (segment != ".." && segment != ".") kept.push_back(segment);
  }
  std::string result;
  for (const std::string_view segment : kept) result.append("/").append(segment);
  // A final dot segment names a directory and keeps its slash: "/x/y/.." gives "/x/".
  if (result.empty() || path.ends_with("/.") || path.ends_with("/..")) result += '/';
  return result;
}

std::string Prefixed(char prefix, const std::string& part) {
  return part.empty() ? part : prefix + part;
}

}  // namespace

Result<Url> Url::Parse(std::string_view text) {
  if (std::ranges::any_of(text, IsControl)) return Errorf("invalid control character in URL");
  Url url;
  // The fragment goes first, since a "?" after the "#" belongs to it.
  url.fragment = EscapeTolerated(CutTail(text, text.find('#')));
  url.query = EscapeTolerated(CutTail(text, text.find('?')));
  // A colon marks a scheme only before the first slash, so "a/b:c" is a path. A missing slash
  // gives npos, which is greater than any position found.
  if (const size_t colon = text.find(':'); colon < text.find('/')) {
    if (!IsScheme(text.substr(0, colon))) return Errorf("missing protocol scheme");
    for (const char c : text.substr(0, colon)) url.scheme += grammar::to_lower(c);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    // The authority ends at the next slash or with the text: "//b.test/z" gives 8, leaving "/z" as
    // the path.
    const size_t path_start = std::min(text.find('/', 2), text.size());
    TRY(ReadAuthority(text.substr(2, path_start - 2), url));
    text.remove_prefix(path_start);
  }
  // Only checks the escapes; the decoded text is dropped because `path` stays escaped.
  TRY(PathUnescape(text));
  url.path = EscapeTolerated(text);
  return url;
}

Result<Url> Url::Resolve(std::string_view reference) const {
  Url target = TRY(Parse(reference));
  if (target.scheme.empty() && target.host.empty()) {
    target.user_info = user_info;
    target.host = host;
    target.port = port;
    if (target.path.empty()) {
      target.path = path;
      // "#top" keeps both path and query of the base, while "?k=2" keeps only the path.
      if (target.query.empty()) target.query = query;
    } else if (!target.path.starts_with('/')) {
      // Replaces what follows the last slash of the base path: "../z" against "/x/y" gives
      // "/x/../z", which RemoveDotSegments makes "/z".
      target.path.insert(0, path.empty() ? "/" : path.substr(0, path.rfind('/') + 1));
    }
  }
  if (target.scheme.empty()) target.scheme = scheme;
  target.path = RemoveDotSegments(target.path);
  return target;
}

std::string Url::HostPort() const {
  return (host.contains(':') ? '[' + host + ']' : host) + Prefixed(':', port);
}

std::string Url::Origin() const { return scheme + "://" + HostPort(); }

std::string Url::Target() const { return (path.empty() ? "/" : path) + Prefixed('?', query); }

std::string Url::ToString() const {
  std::string text = scheme.empty() ? "" : scheme + ':';
  // An empty authority is written where the path would otherwise be misread: "//x" alone would
  // name the host "x".
  if (!host.empty() || path.starts_with("//") || (!scheme.empty() && path.starts_with('/'))) {
    text += "//" + (user_info.empty() ? "" : user_info + '@') + HostPort();
  }
  return text + path + Prefixed('?', query) + Prefixed('#', fragment);
}

bool Url::IsLoopback() const {
  // The whole host must parse as an address, so "127.0.0.1.a.test" falls through to the comparison
  // by name.
  if (const auto v4 = urls::parse_ipv4_address(host)) return v4->to_bytes()[0] == kLoopbackNetwork;
  if (const auto v6 = urls::parse_ipv6_address(host)) return v6->is_loopback();
  return grammar::ci_is_equal(host, "localhost");
}

}  // namespace loom::http
