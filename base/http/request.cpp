/*
 * Splits a request's target into a decoded path and a query, reads its body through the transport,
 * and turns JSON or query text into typed members by way of codecs. Binding a body runs from
 * `Body` through `DecodeBody` to `Refuse`; `ReadForm` draws on the same transport but hands its
 * pieces to the multipart parser without keeping them. `form_only_` and `body_released_` both
 * close `Body`, and a limit that was passed is noted in the request, so it can be asked for after
 * the error is gone.
 */
#include "base/http/request.h"

#include <algorithm>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/bind_message.h"
#include "base/http/client_address.h"
#include "base/http/multipart.h"
#include "base/http/router.h"
#include "base/http/transport.h"
#include "base/http/wire/escape.h"

namespace loom::http {
namespace {

Error BindFailure(std::string_view sentence) {
  return Error(kErrBinding).Reword(std::string(sentence));
}

// Returns whether the member can hold `text`.
bool Assign(std::string_view text, const json::Codec& codec, void* member) {
  switch (codec.shape) {
    case json::Shape::kOptional:
      // The text is tried against the element's own codec, in the place that `add` returns for it.
      return Assign(text, *codec.element, codec.add(member, ""));
    case json::Shape::kInteger:
    case json::Shape::kFloat:
      return codec.set_number(text, member);
    case json::Shape::kBool: {
      const auto flag = ParseBool(text);
      // The decoder returns a problem or nothing, so its negation means success.
      return flag && !json::DecodeValue(*flag, codec, member);
    }
    default:
      return !json::DecodeValue(text, codec, member);
  }
}

}  // namespace

Request::Request(RequestHead head, Context context, const Router& router, Transport& transport)
    : head_(std::move(head)),
      context_(std::move(context)),
      router_(router),
      transport_(transport) {}

Result<Request> Request::Parse(RequestHead head, Context context, const Router& router,
                               Transport& transport) {
  if (!head.target.starts_with('/')) return Errorf("the request target is not a path");
  Request request(std::move(head), std::move(context), router, transport);
  // Taken from the request, because `head` has been moved from.
  const std::string_view target = request.target();
  const size_t mark = target.find('?');
  // The target is split before it is unescaped, so an escaped `%3F` stays in the path and does not
  // begin a query.
  request.path_ = TRY(PathUnescape(target.substr(0, mark)));
  // Checked on the decoded path, since `%00` becomes NUL only there.
  if (request.path_.contains('\0')) return Errorf("the request path holds NUL");
  if (mark != std::string_view::npos) request.query_ = http::Query::Parse(target.substr(mark + 1));
  return request;
}

std::string Request::LogPath() const { return router_.MaskedPath(path_); }

std::string Request::Param(std::string_view name) const {
  const auto found = std::ranges::find(params_, name, &PathParam::name);
  return found == params_.end() ? "" : found->value;
}

Result<uint64_t> Request::UintParam(std::string_view name) const {
  const std::string text = Param(name);
  if (const auto number = ParseUint(text)) return *number;
  return Errorf("invalid {}: {}", name, Quote(text));
}

std::string Request::QueryOr(std::string_view name, std::string_view fallback) const {
  return FirstNonEmpty({query_.Get(name), fallback});
}

int64_t Request::IntQuery(std::string_view name, int64_t fallback) const {
  return ParseInt(query_.Get(name)).value_or(fallback);
}

int64_t Request::PositiveQuery(std::string_view name, int64_t fallback) const {
  // Absent, malformed, zero and negative values all end at or below 0 here, so one test sends them
  // to the fallback.
  const int64_t number = IntQuery(name, 0);
  return number > 0 ? number : fallback;
}

std::string Request::ClientIP() const { return ClientAddress(head_.peer_address, head_.headers); }

bool Request::DeclaresMoreThan(size_t max_bytes) const {
  const auto length = ParseUint(headers().Get("Content-Length"));
  return length && *length > max_bytes;
}

Error Request::BodyTooLarge(size_t max_bytes) {
  passed_body_limit_ = max_bytes;
  return Errorf(kErrBodyTooLarge, "more than {} bytes", max_bytes);
}

Result<std::string_view> Request::Body(size_t max_bytes) {
  if (form_only_) return Errorf("the body is offered only as a multipart form");
  if (body_released_) return Errorf("the body has been let go of");
  // Bytes kept from an earlier call count too, so asking again with a smaller limit can fail where
  // the first call succeeded.
  if (body_.size() > max_bytes || DeclaresMoreThan(max_bytes)) return BodyTooLarge(max_bytes);
  // Room for the declared length at once, rather than a copy at each doubling.
  if (const auto length = ParseUint(headers().Get("Content-Length")); length && body_.empty()) {
    // The check above has refused a declared length over `max_bytes`, so no more than that is
    // reserved.
    body_.reserve(*length);
  }
  // Equality reads once more, because only an empty piece marks the end: with a limit of 10 and 10
  // bytes held, an empty piece succeeds and any other is too much.
  while (body_.size() <= max_bytes) {
    const std::string piece = TRY(transport_.ReadBody());
    if (piece.empty()) return std::string_view(body_);
    body_ += piece;
  }
  return BodyTooLarge(max_bytes);
}

void Request::ReleaseBody() {
  std::string().swap(body_);
  body_released_ = true;
}

// Any declared length above 0 answers without reading. Otherwise a first piece that is not empty
// stops the reading and stays in `body_` for a later `Body`. The limit noted is then 0, which
// reads as none passed. A failed read also counts as not empty, which leaves `Bind` to report it.
bool Request::HasEmptyBody() { return Body(0).has_value(); }

Result<void> Request::DecodeBody(const json::Codec& codec, void* body) {
  const auto read = Body();
  // Passed on as it is, so that its cause stays kErrBodyTooLarge and is not replaced by
  // kErrBinding.
  if (!read && read.error().Is(kErrBodyTooLarge)) return read.error();
  const std::string_view text =
      TRY_OR(read, BindFailure(form_only_ ? kMalformedJsonMessage : kUnfitDataMessage));
  // Each broken byte of a text is read as U+FFFD, three bytes: what is read may not outgrow the
  // body's limit by that. A body of a third of the limit or less cannot.
  if (text.size() > kMaxBodyBytes / 3 && RepairedUtf8Size(text) > kMaxBodyBytes) {
    return BodyTooLarge(kMaxBodyBytes);
  }
  const size_t usable = json::UsableValues(codec);
  // A type that can use 100 values may get 65,636, and one that can use 1,000,000 is held to
  // 1,048,576. Comparing first keeps a huge `usable` from overflowing the sum.
  const size_t max_values = usable < kMaxBodyValues
                                ? std::min(usable + kSpareBodyValues, kMaxBodyValues)
                                : kMaxBodyValues;
  const auto problem = json::DecodeText(text, codec, body, max_values);
  if (!problem) return {};
  if (problem->kind == json::Problem::Kind::kTooManyValues) {
    passed_value_limit_ = max_values;
    return Errorf(kErrBodyTooLarge, "more than {} values", max_values);
  }
  return BindFailure(BindErrorMessage(router_.envelope().field_labels, *problem));
}

Result<void> Request::DecodeQuery(const json::Schema& schema, void* filter) const {
  for (const json::Field& field : schema.fields()) {
    const std::string_view text = query_.Get(field.key);
    // An empty parameter counts as absent, so the member keeps the default it was built with.
    if (!field.read || text.empty()) continue;
    if (!Assign(text, *field.codec, field.In(filter))) return BindFailure(kMalformedQueryMessage);
  }
  return {};
}

Result<void> Request::Refuse(std::span<const Violation> violations) const {
  // Success here lets `Validated` call this whether or not a rule objected.
  if (violations.empty()) return {};
  return BindFailure(BindErrorMessage(router_.envelope().field_labels, violations));
}

bool Request::ReadRepaired(std::string_view key) const {
  return json::MemberRepairsText(body_, key);
}

bool Request::DeclaresForm() const {
  return headers().Get("Content-Type").starts_with("multipart/form-data");
}

Result<Form> Request::ReadForm(size_t max_bytes) {
  if (DeclaresMoreThan(max_bytes)) return BodyTooLarge(max_bytes);
  size_t total = 0;
  // Gives first what `Body` may already have read, then fresh pieces, and counts both against the
  // limit. An empty piece means the end. `Body` is closed from the first call on, since pieces
  // taken here are not added to `body_`.
  const BodySource source = [&]() -> Result<std::string> {
    form_only_ = true;
    std::string piece = total == 0 ? body_ : "";
    if (piece.empty()) piece = TRY(transport_.ReadBody());
    total += piece.size();
    if (total > max_bytes) return BodyTooLarge(max_bytes);
    return piece;
  };
  Form form = TRY(ParseMultipart(headers().Get("Content-Type"), source));
  // The client's departure can be noticed only once the body has been read to its end.
  while (!TRY(source()).empty()) continue;
  return form;
}

}  // namespace loom::http
