#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/wire/headers.h"

namespace loom::http {

// Turns one answer into HTTP/1.1 bytes: the head once, any pieces of the body, then the end.
class ReplyEncoder {
 public:
  struct Client {
    bool wants_head_only = false;
    bool knows_http11 = true;
  };

  ReplyEncoder() = default;
  explicit ReplyEncoder(Client client) : client_(client) {}

  // The body is chunked unless `headers` give its length. Fields that would break the framing are
  // left out.
  std::string Head(int status, std::string_view reason, const Headers& headers, bool keep_alive);
  std::string Body(std::string_view bytes);
  // The same, appended to `out`, so that a long body is not copied twice on its way there.
  void AppendBody(std::string& out, std::string_view bytes);
  // For a body that is sent as it stands right after the head, which gives its length: whether it
  // may be, in which case it counts as written.
  bool PassWhole(std::string_view bytes);
  std::string End() const;

  bool started() const { return started_; }
  // Whether the head begun sends any body after it: not for HEAD, nor for a status without one.
  bool takes_body() const { return framing_ != Framing::kNoBody; }
  // Whether the connection can carry another request after `End`.
  bool reusable() const { return keep_alive_ && missing_bytes_ == 0; }

 private:
  enum class Framing { kNoBody, kKnownLength, kChunked, kUntilClose };

  Client client_;
  Framing framing_ = Framing::kNoBody;
  uint64_t missing_bytes_ = 0;
  bool started_ = false;
  bool keep_alive_ = false;
};

}  // namespace loom::http
