/*
 * Turns the JSON of a Feishu message event or card action into an InboundMessage. Each reader
 * decodes into the structs below, which name just the members that are used, and returns an error
 * if that decoding fails. For a message, ExtractText picks the text by message type, Flatten does
 * so for rich text, and tags are stripped last. A card action gets an id computed from its own
 * JSON. Apart from one constant regex the calls share no state.
 */
#include "corvane/connector/chat/feishu_events.h"

#include "base/core/number.h"
#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"

namespace loom::corvane::connector {
namespace {

constexpr size_t kCardDigestLength = 16;

struct UserID {
  std::string open_id;
  std::string user_id;

  // The open_id wins; user_id serves only when open_id is empty.
  std::string Best() const { return FirstNonEmpty({open_id, user_id}); }
};
JSON_FIELDS(UserID, open_id, user_id);

struct Sender {
  UserID sender_id;
};
JSON_FIELDS(Sender, sender_id);

struct Message {
  std::string message_id;
  std::string create_time;  // Unix milliseconds.
  std::string chat_id;
  std::string message_type;
  std::string content;  // JSON text, in the form of its type.
  std::vector<Json> mentions;
};
JSON_FIELDS(Message, message_id, create_time, chat_id, message_type, content, mentions);

struct MessageEvent {
  Sender sender;
  Message message;
};
JSON_FIELDS(MessageEvent, sender, message);

struct Action {
  std::string tag;
  Json value;
};
JSON_FIELDS(Action, tag, value);

struct CardActionEvent {
  // The underscore is needed because operator is a C++ keyword.
  UserID operator_;
  Action action;
  // Unix seconds, unlike the milliseconds of Message::create_time; 0 counts as not given.
  int64_t timestamp = 0;
};
JSON_FIELDS(CardActionEvent, operator_, action, timestamp);

struct PlainText {
  std::string text;
};
JSON_FIELDS(PlainText, text);

struct RichText {
  std::string title;
  std::vector<std::vector<Json>> content;  // Paragraphs of elements.
};
JSON_FIELDS(RichText, title, content);

// Puts the title on the first line and each paragraph on its own, so title "T" and one paragraph
// of text "hi " and a mention of Bo give "T\nhi @Bo". Elements with other tags add nothing. Trim
// removes the last newline, and the first one when the title is empty.
std::string Flatten(const RichText& post) {
  std::string text = post.title + "\n";
  for (const auto& paragraph : post.content) {
    for (const Json& element : paragraph) {
      const std::string tag = element["tag"].String();
      if (tag == "text" || tag == "a") text += element["text"].String();
      if (tag == "at" && element["user_name"].IsString())
        text += "@" + element["user_name"].String();
    }
    text += '\n';
  }
  return Trim(text);
}

// Content that does not decode as its type is passed on as it came rather than lost. A type
// without a branch becomes a placeholder: "image" gives "[image message]".
std::string ExtractText(const Message& message) {
  const std::string& content = message.content;
  if (content.empty()) return {};
  if (message.message_type == "text") return json::DecodeOr(content, PlainText{content}).text;
  if (message.message_type == "post") {
    const auto post = json::Decode<RichText>(content);
    return post ? Flatten(*post) : content;
  }
  return fmt::format("[{} message]", message.message_type);
}

// Reads only the leading digits: "1700000000000" is taken whole, because npos as a length means
// the rest, while "-5" leaves no digits, parses to nothing and so yields `now`.
Time SendingTime(std::string_view millis_text, Time now) {
  const auto digits = millis_text.substr(0, millis_text.find_first_not_of("0123456789"));
  const int64_t millis = ParseInt(digits).value_or(0);
  return millis > 0 ? Time::FromUnixMilli(millis) : now;
}

}  // namespace

Result<InboundMessage> ReadFeishuMessage(const std::string& event_json, Time now) {
  // Static, so it is compiled once. It removes the tags but keeps what they enclose: "<b>Hi</b>
  // Bo" becomes "Hi Bo".
  static const Regex kTag("<[^>]+>");
  const auto [sender, message] =
      TRY(json::Decode<MessageEvent>(event_json), "parse feishu v2 message event");
  return InboundMessage{.platform = model::ConnectorType::kFeishu,
                        .platform_msg_id = message.message_id,
                        .from_user = sender.sender_id.Best(),
                        .chat_id = message.chat_id,
                        .text = kTag.ReplaceAll(ExtractText(message), ""),
                        .raw_payload = event_json,
                        .timestamp = SendingTime(message.create_time, now),
                        .is_mention = !message.mentions.empty()};
}

Result<InboundMessage> ReadFeishuCardAction(const std::string& event_json, Time now) {
  const auto event = TRY(json::Decode<CardActionEvent>(event_json), "parse feishu card action");
  // The digest covers the exact bytes of the event, so two different actions in the same second
  // still get different ids.
  const std::string digest = crypto::Sha256Hex(event_json).substr(0, kCardDigestLength);
  return InboundMessage{.platform = model::ConnectorType::kFeishu,
                        .platform_msg_id = fmt::format("card_{}_{}", event.timestamp, digest),
                        .from_user = event.operator_.Best(),
                        .text = fmt::format("card_action: tag={} value={}", event.action.tag,
                                            event.action.value.Sorted()),
                        .raw_payload = event_json,
                        .timestamp = event.timestamp > 0 ? Time::FromUnix(event.timestamp) : now};
}

}  // namespace loom::corvane::connector
