#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/http/form.h"
#include "base/http/rules.h"
#include "base/http/wire/headers.h"
#include "base/http/wire/query.h"
#include "base/json/json.h"

namespace loom::http {

class Router;
class Transport;

inline constexpr size_t kMaxBodyBytes = size_t{80} << 20;
inline constexpr size_t kMaxFormBytes = size_t{512} << 20;
// A JSON body holds no more values (scalars, arrays and objects) than its type can use, and some
// to spare for members that it does not read; and never more than this, which bounds what the
// decoded form of a body can cost.
inline constexpr size_t kMaxBodyValues = size_t{1} << 20;
inline constexpr size_t kSpareBodyValues = size_t{1} << 16;

// The cause of a failure to read a body that exceeds its cap.
inline constexpr Sentinel kErrBodyTooLarge{"http: request body too large"};
// The cause of every failure of `Request::Bind`.
inline constexpr Sentinel kErrBinding{"request binding failed"};

// A request's first line and header fields, as received.
struct RequestHead {
  std::string method;
  std::string target;
  std::string peer_address;
  Headers headers{};
};

struct PathParam {
  std::string_view name;
  std::string value;
};

// One request, from its first middleware to the end of its handler. Not thread-safe.
class Request {
 public:
  // Fails on a malformed target.
  static Result<Request> Parse(RequestHead head, Context context, const Router& router,
                               Transport& transport);

  Request(Request&&) = default;

  // Ends when the client leaves or the handler returns. Work that goes on after the answer needs
  // `context().Detached()`.
  const Context& context() const { return context_; }

  // Values that middleware leaves for the handler, one per type. They travel in the context.
  template <typename T>
  void Set(T value) {
    context_ = context_.With(std::move(value));
  }
  // Null when there is none.
  template <typename T>
  const T* Get() const {
    return context_.Get<T>();
  }

  // ---- The request line and the headers. What is absent reads as empty text. ----

  const std::string& method() const { return head_.method; }
  // Path and query as received.
  const std::string& target() const { return head_.target; }
  // Decoded.
  const std::string& path() const { return path_; }
  // The path without its secrets. Logs take this one.
  std::string LogPath() const;
  const http::Query& query() const { return query_; }
  const Headers& headers() const { return head_.headers; }

  std::string Param(std::string_view name) const;
  std::string Query(std::string_view name) const { return std::string(query_.Get(name)); }
  std::string Header(std::string_view name) const { return std::string(headers().Get(name)); }

  // A path parameter of decimal digits only; 0 is accepted.
  Result<uint64_t> UintParam(std::string_view name) const;
  // `fallback` when the parameter is absent or empty.
  std::string QueryOr(std::string_view name, std::string_view fallback) const;
  // `fallback` unless the parameter is an integer, or an integer above 0.
  int64_t IntQuery(std::string_view name, int64_t fallback) const;
  int64_t PositiveQuery(std::string_view name, int64_t fallback) const;

  const std::string& peer_address() const { return head_.peer_address; }
  // The peer's address; for a proxy on loopback, the address that the proxy says it saw.
  std::string ClientIP() const;

  // ---- The body ----

  // The whole body, kept until the request ends, so it can be asked for again. A body longer than
  // `max_bytes` is kErrBodyTooLarge as soon as its length says so or its bytes pass the limit, and
  // a failed answer to the request is then HTTP 413 (see Envelope::Render).
  Result<std::string_view> Body(size_t max_bytes = kMaxBodyBytes);
  // Lets go of the body once the handler has read all it needs of it, so that a long one is not
  // held beside what was read from it. `Body` and `ReadRepaired` are not to be asked again.
  void ReleaseBody();
  // The limit that the body passed; 0 while it passed none.
  size_t passed_body_limit() const { return passed_body_limit_; }
  // The count of values (see kMaxBodyValues) that the JSON body passed; 0 while it passed none.
  size_t passed_value_limit() const { return passed_value_limit_; }

  // The JSON body as a `T` that keeps `rules` (see rules.h). The error's text is one sentence for
  // the user; returned as it is, it answers with code 1002, or HTTP 413 where the body holds more
  // values than kMaxBodyValues allows for `T`. Members that `T` does not read cost nothing.
  template <typename T>
  Result<T> Bind(const auto&... rules) {
    T body = T();
    TRY(DecodeBody(json::kCodec<T>, &body));
    return Validated(std::move(body), rules...);
  }
  // As `Bind`, but a request without a body gives a default `T`.
  template <typename T>
  Result<T> BindOptional(const auto&... rules) {
    if (HasEmptyBody()) return T();
    return Bind<T>(rules...);
  }
  // As `Bind`, from the query parameters. For structs of texts, numbers and flags.
  template <typename T>
  Result<T> BindQuery(const auto&... rules) const {
    T filter = T();
    TRY(DecodeQuery(json::SchemaOf<T>(), &filter));
    return Validated(std::move(filter), rules...);
  }

  // Whether the member `key` of the JSON body holds U+FFFD in place of broken input rather than
  // for itself: its own text did not read as it stands (json::MemberRepairsText).
  bool ReadRepaired(std::string_view key) const;

  bool DeclaresForm() const;
  // Parses a multipart/form-data body; call it once. Large files go to temporary files.
  Result<Form> ReadForm(size_t max_bytes = kMaxFormBytes);
  // From now on the body is offered only to `ReadForm`. For a body that no signature covers.
  void RestrictBodyToForm() { form_only_ = true; }

  // ---- The answer ----

  // Sent with whatever answer the request gets.
  Headers& reply_headers() { return reply_headers_; }

  // ---- For this package ----

  const Router& router() const { return router_; }
  Transport& transport() { return transport_; }
  void set_params(std::vector<PathParam> params) { params_ = std::move(params); }

 private:
  Request(RequestHead head, Context context, const Router& router, Transport& transport);

  template <typename T>
  Result<T> Validated(T value, const auto&... rules) const {
    if constexpr (sizeof...(rules) > 0) {
      Validator validator(json::SchemaOf<T>(), &value);
      (rules(value, validator), ...);
      TRY(Refuse(validator.violations()));
    }
    return value;
  }

  bool HasEmptyBody();
  Result<void> DecodeBody(const json::Codec& codec, void* body);
  Result<void> DecodeQuery(const json::Schema& schema, void* filter) const;
  Result<void> Refuse(std::span<const Violation> violations) const;
  // Whether the declared length alone is past `max_bytes`.
  bool DeclaresMoreThan(size_t max_bytes) const;
  Error BodyTooLarge(size_t max_bytes);

  RequestHead head_;
  Context context_;
  const Router& router_;
  Transport& transport_;
  std::string path_;
  http::Query query_;
  std::vector<PathParam> params_;
  Headers reply_headers_;
  std::string body_;  // What has been read so far.
  bool body_released_ = false;
  bool form_only_ = false;
  size_t passed_body_limit_ = 0;
  size_t passed_value_limit_ = 0;
};

}  // namespace loom::http
