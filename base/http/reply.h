#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/status.h"
#include "base/json/json.h"

namespace loom::http {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// A long JSON answer, kept as its value until it is written, and encoded as it goes out, so that it
// is never held as a value and as its text at once.
struct UnencodedBody {
  Json value;
  size_t size = 0;  // of its text
};

// The answer that a handler returns. Further headers go into `Request::reply_headers()`.
struct Reply {
  int status = kStatusOk;
  std::string content_type;  // No Content-Type is sent when empty.
  std::string body;          // Empty while `unencoded` is set; `BodyOf` gives it either way.
  std::optional<UnencodedBody> unencoded;
};

// The body's bytes, encoded first if they are still a value.
std::string BodyOf(Reply reply);

// ---- Answers outside the envelope ----

Reply EmptyReply(int status);
Reply TextReply(int status, std::string text);
Reply JsonReply(int status, const Json& value);

// The plain-text "404 page not found".
Reply PageNotFound();

// ---- Answers in the envelope {code, message, data} ----
// A failure is not built here: the handler returns its `Error` (see envelope.h).

// Code 0 and "success". Anything with a JSON form serves as data: `Ok(task)`, `Ok({{"id", id}})`.
Reply Ok();
Reply Ok(Json data);

// Code 0 with a message of the caller's.
Reply OkWithMsg(std::string_view message);
Reply OkWithMsg(std::string_view message, Json data);

// `Ok` with the data {list, total, page, per_page}.
Reply Page(Json list, int64_t total, int64_t page, int64_t per_page);

// For the rare answer whose status does not follow from its code, or a failure with data.
Reply EnvelopeReply(int status, int code, std::string_view message,
                    std::optional<Json> data = std::nullopt);

}  // namespace loom::http
