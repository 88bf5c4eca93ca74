/*
 * Receives a bot's messages by asking Telegram for updates in a loop. Start looks up the bot's
 * username and spawns one task, which runs Poll until its context is done; Poll converts each
 * update and calls the handler in order. The mutex covers Start and Stop, but not the poll task,
 * which has `offset_` to itself because Start ends the old task before it spawns another. A failed
 * poll is logged and tried again after a pause.
 */
#include "corvane/connector/chat/telegram_receiver.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

// Declared with auto to stay in std::chrono::seconds: Poll sends its count() as "timeout", which
// has to be 30 whatever unit Duration counts in.
constexpr auto kLongPoll = 30s;
// Makes the client wait 40 seconds for a 30 second poll, so that a poll without news is answered
// before the client gives up.
constexpr Duration kLongPollGrace = 10s;
constexpr Duration kRetryPause = 5s;

struct User {
  int64_t id = 0;
  bool is_bot = false;
  std::string first_name;
  std::string last_name;
  std::string username;
};
JSON_FIELDS(User, id, is_bot, first_name, last_name, username);

struct Chat {
  int64_t id = 0;
  std::string type;
  std::string title;
};
JSON_FIELDS(Chat, id, type, title);

struct Entity {
  std::string type;
  int64_t offset = 0;
  int64_t length = 0;
};
JSON_FIELDS(Entity, type, offset, length);

struct BotMessage {
  int64_t message_id = 0;
  std::optional<User> from;
  std::optional<Chat> chat;
  int64_t date = 0;
  std::string text;
  std::optional<std::vector<Entity>> entities;
};
JSON_FIELDS(BotMessage, message_id, from, chat, date, text, entities);

// The two kinds match "allowed_updates" in Poll; another kind has to be added in both places and
// in ParseUpdate.
struct Update {
  int64_t update_id = 0;
  std::optional<BotMessage> message;
  std::optional<BotMessage> edited_message;
};
JSON_FIELDS(Update, update_id, message, edited_message);

// Expects `bot` in lower case, as the text is lowered before the search: "mybot" is found in "Hi
// @MyBot". An empty name is skipped, since a bare "@" would match far too much.
bool IsMentioned(const BotMessage& message, const std::string& bot) {
  if (!bot.empty() && ToLower(message.text).contains("@" + bot)) return true;
  return message.entities && std::ranges::any_of(*message.entities, [](const Entity& entity) {
           return entity.type == "text_mention";
         });
}

std::optional<InboundMessage> ParseUpdate(const Update& update, const std::string& bot, Time now) {
  // An edit keeps the message_id of the original, so both give the same platform_msg_id.
  const auto& message = update.message ? update.message : update.edited_message;
  // Telegram leaves out the sender for some messages, such as channel posts; without a sender or
  // chat there is nobody to attribute or answer.
  if (!message || !message->from || !message->chat) return std::nullopt;
  return InboundMessage{
      .platform = model::ConnectorType::kTelegram,
      .platform_msg_id = std::to_string(message->message_id),
      .from_user = std::to_string(message->from->id),
      .from_user_name = Trim(message->from->first_name + " " + message->from->last_name),
      .chat_id = std::to_string(message->chat->id),
      .text = message->text,
      .raw_payload = json::Encode(update),
      .timestamp = message->date > 0 ? Time::FromUnix(message->date) : now,
      .is_mention = IsMentioned(*message, bot)};
}

}  // namespace

Result<void> TelegramReceiver::Start(const Context& ctx, InboundMessageHandler handler) {
  // Held during the username lookup as well, so a Stop called meanwhile waits for that request.
  const std::lock_guard lock(mutex_);
  if (receiving_) return Error("telegram inbound: already receiving");
  receiving_ = true;
  // The old task has to be gone first, because both would write `offset_` without a lock.
  polling_.emplace("telegram receiver", ctx);  // Joins the task of the previous start.

  const auto bot = FetchBotUsername(ctx);
  // True when the lookup succeeded, which is why the branch may dereference `bot`. A failure does
  // not stop the start: the name stays empty, and only "text_mention" entities still count as
  // mentions.
  if (log::WarnIfFailed(
          bot, "telegram inbound: failed to get bot info, @mention detection may not work")) {
    log::Info("telegram inbound: bot info fetched", {{"bot_username", *bot}});
  }
  log::Info("telegram inbound: long polling started", {{"connector_id", connector_id_}});
  // The task uses `this`. `polling_` is the last member and so is destroyed first, while those the
  // task uses still exist.
  polling_->Spawn([this, bot = bot.value_or(""), handler = std::move(handler)](const Context& run) {
    while (!run.Done()) {
      const auto polled = Poll(run, bot, handler);
      // After a success the next poll follows at once. When the run has ended, the error comes
      // from the stop itself and is not logged.
      if (polled || run.Done()) continue;
      log::Error("telegram inbound: getUpdates failed", {{"error", polled.error()}});
      std::ignore = clock_.Sleep(run, kRetryPause);
    }
  });
  return {};
}

void TelegramReceiver::Stop() {
  const std::lock_guard lock(mutex_);
  // Makes a second Stop, or one without a Start, do nothing; `polling_` could be empty then.
  if (!std::exchange(receiving_, false)) return;
  polling_->Cancel();
  log::Info("telegram inbound: long polling stopped", {{"connector_id", connector_id_}});
}

Result<std::string> TelegramReceiver::FetchBotUsername(const Context& ctx) const {
  const RawJson me = TRY(api_.Call(ctx, "getMe", {}));
  return ToLower(TRY(json::Decode<User>(me), "parse getMe response").username);
}

Result<void> TelegramReceiver::Poll(const Context& ctx, const std::string& bot,
                                    const InboundMessageHandler& handler) {
  // Asking from an offset also tells Telegram to forget the updates before it.
  const http::Query form{{"offset", std::to_string(offset_)},
                         {"timeout", std::to_string(kLongPoll.count())},
                         {"allowed_updates", R"(["message","edited_message"])"}};
  const RawJson result =
      TRY(api_.Call(ctx, "getUpdates", form, kLongPoll + kLongPollGrace), "getUpdates");
  // If the list does not decode, `offset_` is unchanged and the next poll asks for the same
  // updates.
  const auto updates = TRY(json::Decode<std::vector<Update>>(result), "parse getUpdates response");
  for (const Update& update : updates) {
    // Moved on before parsing and handling, so that an update which is ignored or fails cannot
    // hold up those behind it. After update 41 the next request starts at 42.
    offset_ = update.update_id + 1;
    const auto message = ParseUpdate(update, bot, clock_.Now());
    // ErrorIfFailed is true on success here, so the line below is logged only for messages that
    // the handler took.
    if (message && log::ErrorIfFailed(handler(ctx, *message), "telegram inbound: handler failed",
                                      {{"update_id", update.update_id}})) {
      log::Info("telegram message received", {{"platform_msg_id", update.update_id},
                                              {"from_user", message->from_user},
                                              {"chat_id", message->chat_id}});
    }
  }
  return {};
}

}  // namespace loom::corvane::connector
