#include "base/http/client/transfer.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "base/core/text.h"
#include "base/http/client/errors.h"
#include "base/http/client/system_roots.h"

namespace loom::http {
namespace {

// Receiving pauses while this much waits for the reader.
constexpr size_t kMaxUnreadBytes = 256 << 10;
constexpr long kConnectTimeoutSeconds = 30;
// The longest single wait. Traffic, libcurl's own timers and the context all end it sooner.
constexpr int kPollMilliseconds = 1000;

std::string AddressText(const curl_sockaddr& address) {
  boost::asio::ip::tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), &address.addr,
              std::min<size_t>(address.addrlen, endpoint.capacity()));
  return endpoint.address().to_string();
}

}  // namespace

Transfer::Transfer(Context ctx, std::shared_ptr<SessionPool> sessions, const ClientOptions& options,
                   Url url, ClientRequest request)
    : ctx_(std::move(ctx)),
      url_(std::move(url)),
      request_(std::move(request)),
      address_guard_(options.address_guard),
      unpacks_(!request_.headers.Has("Accept-Encoding") && !request_.headers.Has("Range")),
      sessions_(std::move(sessions)),
      session_(sessions_->Take()),
      header_lines_(nullptr, curl_slist_free_all),
      easy_(curl_easy_init(), curl_easy_cleanup),
      streamed_body_(request_.streamed_body.get()) {
  if (!easy_) throw std::bad_alloc();
  SetRoute(options);
  SetMethodAndBody();
  SetHeaders();
  SetCallbacks();
  curl_multi_add_handle(session_.get(), easy_.get());
}

Transfer::~Transfer() {
  curl_multi_remove_handle(session_.get(), easy_.get());
  sessions_->GiveBack(std::move(session_));
}

void Transfer::SetRoute(const ClientOptions& options) {
  Set(CURLOPT_URL, url_.ToString().c_str());
  Set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A session carries one transfer at a time, and a paused HTTP/2 stream would go on buffering.
  Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Set(CURLOPT_PATH_AS_IS, 1L);
  Set(CURLOPT_NOSIGNAL, 1L);
  Set(CURLOPT_QUICK_EXIT, 1L);  // A cancelled request does not wait for its name lookup.
  Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  Set(CURLOPT_TCP_KEEPALIVE, 1L);
  Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.insecure_skip_verify) {
    Set(CURLOPT_SSL_VERIFYPEER, 0L);
    Set(CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (const long trust = SystemRootsCurlOptions(); trust != 0) {
    Set(CURLOPT_SSL_OPTIONS, trust);
  }
  if (!options.proxy.empty()) {
    Set(CURLOPT_PROXY, options.proxy.c_str());
    Set(CURLOPT_NOPROXY, "");
  } else if (options.ignore_environment_proxy || address_guard_ || url_.IsLoopback()) {
    Set(CURLOPT_PROXY, "");
  }
}

void Transfer::SetMethodAndBody() {
  const std::string& method = request_.method;
  Set(CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") {
    Set(CURLOPT_NOBODY, 1L);
  } else if (streamed_body_ != nullptr) {
    streamed_body_->Rewind();
    Set(CURLOPT_POST, 1L);
    Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(streamed_body_->Size()));
    Set(CURLOPT_READDATA, this);
    Set(
        CURLOPT_READFUNCTION, +[](char* data, size_t, size_t size, Transfer* self) {
          return self->OnSend({data, size});
        });
    // A connection found closed is opened again, and the body sent from its start.
    Set(CURLOPT_SEEKDATA, this);
    Set(
        CURLOPT_SEEKFUNCTION, +[](Transfer* self, curl_off_t offset, int origin) {
          return origin == SEEK_SET && offset == 0 && self->Rewinds() ? CURL_SEEKFUNC_OK
                                                                      : CURL_SEEKFUNC_CANTSEEK;
        });
  } else if (!request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    Set(CURLOPT_POSTFIELDS, request_.body.data());
  }
}

void Transfer::SetHeaders() {
  const auto add = [this](const std::string& line) {
    header_lines_.reset(curl_slist_append(header_lines_.release(), line.c_str()));
  };
  // libcurl reads "Name;" as an empty field, and "Name:" as "leave out your own".
  for (const auto& [name, value] : request_.headers) {
    add(value.empty() ? name + ';' : name + ": " + value);
  }
  for (const std::string name : {"Accept", "Content-Type", "Expect"}) {
    if (!request_.headers.Has(name)) add(name + ':');
  }
  Set(CURLOPT_HTTPHEADER, header_lines_.get());
  Set(CURLOPT_USERAGENT, "loomworks");
  if (unpacks_) Set(CURLOPT_ACCEPT_ENCODING, "gzip");
}

void Transfer::SetCallbacks() {
  Set(CURLOPT_HEADERDATA, this);
  Set(
      CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t size, Transfer* self) {
        self->OnHeaderLine({data, size});
        return size;
      });
  Set(CURLOPT_WRITEDATA, this);
  Set(
      CURLOPT_WRITEFUNCTION,
      +[](char* data, size_t, size_t size, Transfer* self) { return self->OnBody({data, size}); });
  Set(CURLOPT_OPENSOCKETDATA, this);
  Set(
      CURLOPT_OPENSOCKETFUNCTION, +[](Transfer* self, curlsocktype, curl_sockaddr* address) {
        if (!self->Admits(AddressText(*address))) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype, address->protocol);
      });
}

Result<ResponseHead> Transfer::ReadHead() {
  // A streamed body may borrow what its caller keeps only until this returns, so the head is not
  // given before all of it went out; an answer of 300 or more ends the sending of it by itself.
  TRY(RunUntil([](const Transfer& transfer) {
    return transfer.head_complete_ &&
           (transfer.streamed_body_ == nullptr || transfer.head_.status >= 300 ||
            transfer.sent_ == transfer.streamed_body_->Size());
  }));
  streamed_body_ = nullptr;
  if (!head_complete_) return Failure(CURLE_GOT_NOTHING);
  if (unpacks_ && head_.headers.Has("Content-Encoding")) {
    head_.headers.Remove("Content-Encoding");
    head_.headers.Remove("Content-Length");
  }
  head_.url = url_.ToString();
  return std::move(head_);
}

Result<std::string> Transfer::Read() {
  if (received_.empty() && std::exchange(paused_, false)) {
    const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    if (resumed != CURLE_OK) outcome_ = resumed;
  }
  TRY(RunUntil([](const Transfer& transfer) { return !transfer.received_.empty(); }));
  return std::exchange(received_, {});
}

Result<void> Transfer::RunUntil(bool (*ready)(const Transfer&)) {
  const auto wake = ctx_.OnDone([multi = session_.get()] { curl_multi_wakeup(multi); });
  for (bool first = true; !ready(*this); first = false) {
    if (outcome_ == CURLE_OK) break;
    if (outcome_) return Failure(*outcome_);
    if (!first) curl_multi_poll(session_.get(), nullptr, 0, kPollMilliseconds, nullptr);
    TRY(ctx_.Check(), "{}", Label());
    int count = 0;
    if (curl_multi_perform(session_.get(), &count) != CURLM_OK) outcome_ = CURLE_FAILED_INIT;
    if (const CURLMsg* done = curl_multi_info_read(session_.get(), &count)) {
      outcome_ = done->data.result;
    }
  }
  return {};
}

// Built from the code alone, since libcurl's detailed texts may quote the URL.
Error Transfer::Failure(CURLcode code) const {
  if (code == CURLE_COULDNT_CONNECT && refusal_) return refusal_->Wrap("{}", Label());
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Error(ErrorKind::kDeadline, Label() + ": i/o timeout");
  }
  long system_error = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &system_error);
  std::string reason = curl_easy_strerror(code);
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    reason = "no such host";
  } else if (code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING) {
    reason = "unexpected EOF";
  } else if (system_error != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR)) {
    reason = ToLower(std::system_category().message(static_cast<int>(system_error)));
  }
  return Error(kErrNetworkFailure).Reword(Label() + ": " + reason);
}

std::string Transfer::Label() const { return request_.method + ' ' + url_.Origin(); }

void Transfer::OnHeaderLine(std::string_view line) {
  if (head_complete_) return;  // A trailer.
  if (Trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    head_.status = static_cast<int>(status);
    head_complete_ = status >= 200;
    if (!head_complete_) head_.headers = {};
  } else if (const size_t colon = line.find(':'); colon < line.find(' ')) {
    head_.headers.Add(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
}

size_t Transfer::OnBody(std::string_view bytes) {
  if (received_.size() >= kMaxUnreadBytes) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  received_ += bytes;
  return bytes.size();
}

size_t Transfer::OnSend(std::span<char> room) {
  if (streamed_body_ == nullptr) return CURL_READFUNC_ABORT;
  const size_t count = streamed_body_->Read(room);
  sent_ += count;
  return count;
}

bool Transfer::Rewinds() {
  if (streamed_body_ == nullptr) return false;
  streamed_body_->Rewind();
  sent_ = 0;
  return true;
}

bool Transfer::Admits(std::string_view ip) {
  if (!address_guard_) return true;
  const Result<void> verdict = address_guard_(ip);
  if (!verdict) refusal_ = verdict.error();
  return verdict.has_value();
}

}  // namespace loom::http
