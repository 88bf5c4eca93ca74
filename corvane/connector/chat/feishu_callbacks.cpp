/*
 * Turns the body of a Feishu callback into a handshake reply, one inbound message or an empty
 * result. Parse opens the envelope, decrypting it when a key is configured, then verifies the
 * token, and only after that looks at what the callback asks for. Both event layouts are read:
 * version 2 keeps its token and event type in a header, the older one in the envelope itself.
 * Nothing changes after construction, so calls share no mutable state.
 */
#include "corvane/connector/chat/feishu_callbacks.h"

#include "base/core/text.h"
#include "base/crypto/aes.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"
#include "corvane/connector/chat/feishu_events.h"

namespace loom::corvane::connector {
namespace {

constexpr auto kMessageReceived = "im.message.receive_v1";
constexpr auto kCardAction = "card.action.trigger";

// Holds the members of both event layouts at once; those that a given callback lacks stay empty.
// `text` is not listed in JSON_FIELDS because ReadEnvelope fills it in, not the sender.
struct Envelope {
  std::string schema;
  std::string type;
  std::string challenge;
  std::string token;
  std::string encrypt;
  std::string event_type;
  RawJson header;
  RawJson event;
  std::string text;  // What all this was read from.

  // Both conditions matter: Parse decodes the header whenever this is true, so a "2.0" envelope
  // without one is treated as the older layout.
  bool IsVersion2() const { return schema == "2.0" && !header.empty(); }
};
JSON_FIELDS(Envelope, schema, type, challenge, token, encrypt, event_type, header, event);

struct Header {
  std::string event_type;
  std::string token;
};
JSON_FIELDS(Header, event_type, token);

// The decoded bytes are a 16-byte initialization vector followed by the ciphertext, and the AES
// key is the SHA-256 of the configured key. Of 48 bytes, the first 16 are the vector and the other
// 32 are decrypted.
Result<std::string> Decrypt(std::string_view encrypt_key, std::string_view encoded) {
  constexpr size_t kBlock = crypto::kAesBlockSize;
  const std::string bytes = TRY(crypto::Base64Decode(encoded), "base64 decode");
  // At least one whole block must follow the vector. With the next check this means 32 bytes or
  // more, so there is a last byte of plaintext to read below.
  if (bytes.size() <= kBlock) return Error("ciphertext too short");
  if (bytes.size() % kBlock != 0) return Error("ciphertext length is not a multiple of block size");

  std::string plain = TRY(crypto::AesCbcDecrypt(crypto::Sha256(encrypt_key),
                                                bytes.substr(0, kBlock), bytes.substr(kBlock)));
  // The last byte tells how many bytes of padding to drop: 32 bytes ending in 5 become 27.
  const size_t padding = static_cast<unsigned char>(plain.back());
  if (padding <= kBlock) plain.erase(plain.size() - padding);
  return plain;
}

Result<Envelope> ReadEnvelope(std::string text) {
  auto envelope = TRY(json::Decode<Envelope>(text));
  // Moved only after decoding, which still needs the text.
  envelope.text = std::move(text);
  return envelope;
}

// The envelope may lie under two layers of encryption.
Result<Envelope> OpenEnvelope(std::string_view encrypt_key, std::string_view body) {
  // Without a key no decryption is tried, and the body is read as it came.
  const std::string sealed = encrypt_key.empty() ? "" : Json::ParseOrNull(body)["encrypt"].String();
  std::string text(body);
  if (!sealed.empty()) text = TRY(Decrypt(encrypt_key, sealed), "decrypt feishu payload");
  auto envelope = TRY(ReadEnvelope(std::move(text)), "parse feishu webhook json");
  // The second layer: a body {"encrypt": A} may decrypt to {"encrypt": B}, and only B then holds
  // the event. The result replaces the outer envelope entirely, its token included.
  if (encrypt_key.empty() || envelope.encrypt.empty()) return envelope;

  text = TRY(Decrypt(encrypt_key, envelope.encrypt), "decrypt feishu encrypt field");
  return TRY(ReadEnvelope(std::move(text)), "re-parse decrypted feishu json");
}

// Passes a reading error on unchanged, so a malformed event fails the callback instead of looking
// like one with no messages.
Result<ParsedWebhook> Single(Result<InboundMessage> message) {
  if (!message) return message.error();
  return ParsedWebhook{.messages = {std::move(*message)}};
}

}  // namespace

FeishuCallbacks::FeishuCallbacks(std::string connector_id, const Json& config)
    : connector_id_(std::move(connector_id)),
      verification_token_(config["verification_token"].String()),
      encrypt_key_(config["encrypt_key"].String()) {
  if (verification_token_.empty()) {
    log::Warn("feishu 连接器未配置 verification_token：入站 webhook 将拒绝一切回调（fail-closed）",
              {{"connector_id", connector_id_}});
  }
}

Result<ParsedWebhook> FeishuCallbacks::Parse(std::string_view body, Time now) const {
  const Envelope envelope = TRY(OpenEnvelope(encrypt_key_, body));
  Header header;
  if (envelope.IsVersion2())
    TRY(json::DecodeInto(envelope.header, header), "parse feishu v2 header");
  // Comes before every use of the content, so even the handshake's challenge is echoed only to a
  // sender who knows the token. In the older layout the header is still empty here, and the
  // envelope's token is used.
  TRY(VerifyToken(FirstNonEmpty({header.token, envelope.token})));

  if (envelope.type == "url_verification") {
    return ParsedWebhook{.handshake =
                             http::Reply{http::kStatusOk, "application/json",
                                         json::Encode({{"challenge", envelope.challenge}})}};
  }
  const std::string& event = envelope.event.text();
  if (envelope.IsVersion2()) {
    if (header.event_type == kCardAction) return Single(ReadFeishuCardAction(event, now));
    if (header.event_type == kMessageReceived) return Single(ReadFeishuMessage(event, now));
    log::Debug("feishu webhook: unhandled event type", {{"event_type", header.event_type}});
  } else if (envelope.type == "event_callback" && !envelope.event_type.empty()) {
    if (envelope.event_type == kMessageReceived) {
      // Some callbacks of the older layout have no `event` object. Their fields lie in the
      // envelope, so its whole text is read as the event.
      return Single(ReadFeishuMessage(event.empty() ? envelope.text : event, now));
    }
    log::Debug("feishu webhook: unhandled v1 event", {{"event_type", envelope.event_type}});
  }
  // An event of another kind is a success without messages, not an error.
  return ParsedWebhook{};
}

Result<void> FeishuCallbacks::VerifyToken(std::string_view token) const {
  // Refused before any comparison, so that an empty setting can never match an empty token.
  if (verification_token_.empty()) {
    log::Warn(
        "feishu webhook: 实例未配置 verification_token，拒绝入站（fail-closed），请在连接器配置 "
        "verification_token 后重试",
        {{"connector_id", connector_id_}});
    return Errorf(kErrWebhookUnauthorized, "feishu verify_token not configured");
  }
  if (token.empty()) return Errorf(kErrWebhookUnauthorized, "feishu missing token");
  // The comparison takes the same time wherever the first difference lies, so timing does not
  // reveal how much of a guess was right.
  if (!crypto::ConstantTimeEqual(token, verification_token_)) {
    return Errorf(kErrWebhookUnauthorized, "feishu verify_token mismatch");
  }
  return {};
}

}  // namespace loom::corvane::connector
