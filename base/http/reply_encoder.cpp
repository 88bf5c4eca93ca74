/*
 * Writes an HTTP/1.1 answer as text, with the way its body is delimited chosen once in `Head` and
 * obeyed by the calls that follow. `Head` must therefore come first, then the pieces, then `End`,
 * which adds bytes only to a chunked body. `missing_bytes_` counts down a declared length, and a
 * remainder above zero keeps the connection from being reused.
 */
#include "base/http/reply_encoder.h"

#include <iterator>

#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

#include "base/core/number.h"
#include "base/http/http_date.h"
#include "base/http/status.h"

namespace loom::http {
namespace {

bool StatusAllowsBody(int status) {
  return status >= kStatusOk && status != kStatusNoContent && status != kStatusNotModified;
}

// Field names are ASCII tokens, so no Unicode folding is needed.
bool IsFramingField(std::string_view name) {
  using boost::beast::iequals;
  return iequals(name, "Connection") || iequals(name, "Content-Length") ||
         iequals(name, "Transfer-Encoding");
}

// Formatted once a second on each thread.
const std::string& DateOfNow() {
  // Each thread has its own copy, so no lock is needed.
  thread_local std::chrono::sys_seconds second{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text.empty() || now != second) {
    text = FormatHttpDate(now);
    second = now;
  }
  return text;
}

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string ReplyEncoder::Head(int status, std::string_view reason, const Headers& headers,
                               bool keep_alive) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) {
    // Framing fields are dropped here because the encoder writes its own below.
    if (IsValidHeader(name, value) && !IsFramingField(name)) AppendField(head, name, value);
  }
  if (!headers.Has("Date")) AppendField(head, "Date", DateOfNow());

  const auto length = ParseUint(headers.Get("Content-Length"));
  if (length && StatusAllowsBody(status)) {
    AppendField(head, "Content-Length", std::to_string(*length));
  }
  // Tested before the length: an answer to HEAD may state Content-Length 500 yet leaves
  // `missing_bytes_` at 0, so the connection stays reusable.
  if (client_.wants_head_only || !StatusAllowsBody(status)) {
    framing_ = Framing::kNoBody;
  } else if (length) {
    framing_ = Framing::kKnownLength;
    missing_bytes_ = *length;
  } else if (client_.knows_http11) {
    framing_ = Framing::kChunked;
    AppendField(head, "Transfer-Encoding", "chunked");
  } else {
    framing_ = Framing::kUntilClose;
  }

  started_ = true;
  // A body that ends only when the connection closes rules out another request on it.
  keep_alive_ = keep_alive && framing_ != Framing::kUntilClose;
  if (!keep_alive_ || !client_.knows_http11 || headers.Has("Connection")) {
    AppendField(head, "Connection", keep_alive_ ? "keep-alive" : "close");
  }
  head.append("\r\n");
  return head;
}

std::string ReplyEncoder::Body(std::string_view bytes) {
  std::string out;
  AppendBody(out, bytes);
  return out;
}

void ReplyEncoder::AppendBody(std::string& out, std::string_view bytes) {
  // An empty piece must write nothing, since a chunk of size zero would end the body early.
  if (bytes.empty() || framing_ == Framing::kNoBody) return;
  if (framing_ == Framing::kChunked) {
    fmt::format_to(std::back_inserter(out), "{:x}\r\n{}\r\n", bytes.size(), bytes);
    return;
  }
  if (framing_ == Framing::kKnownLength) {
    // Bytes past the declared length are cut: with 5 missing and 8 given, 5 go out.
    bytes = bytes.substr(0, missing_bytes_);
    missing_bytes_ -= bytes.size();
  }
  out.append(bytes);
}

bool ReplyEncoder::PassWhole(std::string_view bytes) {
  if (framing_ != Framing::kKnownLength || bytes.size() != missing_bytes_) return false;
  missing_bytes_ = 0;
  return true;
}

std::string ReplyEncoder::End() const { return framing_ == Framing::kChunked ? "0\r\n\r\n" : ""; }

}  // namespace loom::http
