#include "base/http/reply.h"

#include <utility>

namespace loom::http {
namespace {

constexpr int kSuccessCode = 0;
constexpr std::string_view kSuccessMessage = "success";
// An envelope whose text is longer is left unencoded until it is written.
constexpr size_t kLongestEncodedEnvelope = size_t{1} << 20;
// A value kept until it is written holds its nodes as long as a slow client takes to read it, where
// its text would have held a few bytes for each. It is kept only while they are a small part of it.
constexpr size_t kMostNodesPerTextByte = 8;

// What the value's nodes hold, beside its texts.
size_t NodeBytes(const Json& value) {
  size_t bytes = sizeof(Json);
  for (const Json& item : value.items()) bytes += NodeBytes(item);
  for (const Json::Member& member : value.members()) {
    bytes += sizeof(Json::Member) - sizeof(Json) + NodeBytes(member.value);
  }
  return bytes;
}

}  // namespace

std::string BodyOf(Reply reply) {
  return reply.unencoded ? std::move(reply.unencoded->value).Encode() : std::move(reply.body);
}

Reply EmptyReply(int status) { return {.status = status, .content_type = "", .body = ""}; }

Reply TextReply(int status, std::string text) {
  return {.status = status, .content_type = std::string(kTextContentType), .body = std::move(text)};
}

Reply JsonReply(int status, const Json& value) {
  return {.status = status, .content_type = std::string(kJsonContentType), .body = value.Encode()};
}

Reply PageNotFound() { return TextReply(kStatusNotFound, "404 page not found"); }

Reply Ok() { return OkWithMsg(kSuccessMessage); }

Reply Ok(Json data) { return OkWithMsg(kSuccessMessage, std::move(data)); }

Reply OkWithMsg(std::string_view message) {
  return EnvelopeReply(kStatusOk, kSuccessCode, message);
}

Reply OkWithMsg(std::string_view message, Json data) {
  return EnvelopeReply(kStatusOk, kSuccessCode, message, std::move(data));
}

Reply Page(Json list, int64_t total, int64_t page, int64_t per_page) {
  return Ok({{"list", std::move(list)}, {"total", total}, {"page", page}, {"per_page", per_page}});
}

Reply EnvelopeReply(int status, int code, std::string_view message, std::optional<Json> data) {
  Json envelope{{"code", code}, {"message", message}};
  if (data) envelope.Set("data", std::move(*data));
  Reply reply{.status = status, .content_type = std::string(kJsonContentType)};
  // The quick measure, which leaves out what repairing broken bytes adds, tells a long envelope.
  if (const size_t quick = envelope.EncodedSize();
      quick > kLongestEncodedEnvelope && NodeBytes(envelope) <= quick / kMostNodesPerTextByte) {
    const size_t size = envelope.ExactEncodedSize();
    reply.unencoded = {.value = std::move(envelope), .size = size};
  } else {
    // Each text is let go once written, so that a long one is not held in the value and the body.
    reply.body = std::move(envelope).Encode();
  }
  return reply;
}

}  // namespace loom::http
