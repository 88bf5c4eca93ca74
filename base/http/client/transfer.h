#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/http/client/message.h"
#include "base/http/client/options.h"
#include "base/http/client/session_pool.h"
#include "base/http/wire/url.h"

// Private to this package.
namespace loom::http {

// One request and its answer, without redirects. It moves only while its owner waits in one of the
// reads, so a slow reader holds the sender back instead of filling memory.
class Transfer {
 public:
  Transfer(Context ctx, std::shared_ptr<SessionPool> sessions, const ClientOptions& options,
           Url url, ClientRequest request);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Sends the request. Call once, first. A streamed body has been sent when it returns, unless the
  // answer refused it early, and is not read again.
  Result<ResponseHead> ReadHead();
  // The next bytes of the body; empty at its end.
  Result<std::string> Read();

  const ClientRequest& request() const { return request_; }

 private:
  template <typename T>
  void Set(CURLoption option, T value) {
    curl_easy_setopt(easy_.get(), option, value);
  }
  void SetRoute(const ClientOptions& options);
  void SetMethodAndBody();
  void SetHeaders();
  void SetCallbacks();

  // Moves the transfer until `ready()` or its end.
  Result<void> RunUntil(bool (*ready)(const Transfer&));
  Error Failure(CURLcode code) const;
  std::string Label() const;

  void OnHeaderLine(std::string_view line);
  size_t OnBody(std::string_view bytes);
  size_t OnSend(std::span<char> room);
  bool Rewinds();
  bool Admits(std::string_view ip);

  const Context ctx_;
  const Url url_;
  const ClientRequest request_;
  const decltype(ClientOptions::address_guard) address_guard_;
  const bool unpacks_;

  const std::shared_ptr<SessionPool> sessions_;
  Session session_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_lines_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;

  ResponseHead head_;
  bool head_complete_ = false;
  ByteSource* streamed_body_;  // Of `request_`, while it may still be read; else null.
  size_t sent_ = 0;            // Bytes of the streamed body.
  std::string received_;
  bool paused_ = false;
  std::optional<Error> refusal_;     // Of the address guard.
  std::optional<CURLcode> outcome_;  // Set when the transfer has ended.
};

}  // namespace loom::http
