#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::http {

// A URL or a relative reference, taken apart. Parts that are absent are empty.
struct Url {
  std::string scheme;     // lower case
  std::string user_info;  // "user:password", still escaped
  std::string host;       // as written, without the port and the brackets of an IPv6 address
  std::string port;       // digits
  std::string path;       // still escaped: see PathUnescape
  std::string query;      // without the "?", still escaped: see Query::Parse
  std::string fragment;   // without the "#", still escaped

  // Accepts what people type: blanks and non-ASCII text after the host are escaped. A text without
  // a scheme is a relative reference, not an error. The error never quotes `text`.
  static Result<Url> Parse(std::string_view text);

  // The URL that a link or redirect to `reference` leads to from this one.
  Result<Url> Resolve(std::string_view reference) const;

  // "host:port", or the host alone; an IPv6 address is in brackets.
  std::string HostPort() const;
  // "scheme://host:port": the part that holds no secret and may be logged.
  std::string Origin() const;
  // "/path?query" as it stands in a request line.
  std::string Target() const;
  std::string ToString() const;

  // Whether the host is "localhost" or a loopback address.
  bool IsLoopback() const;
};

}  // namespace loom::http
