#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/http/client/response_stream.h"
#include "base/http/reply.h"
#include "base/json/json.h"

namespace loom::http {

class Request;

// An answer that is sent while the handler runs. The status and `request.reply_headers()` go out
// at construction, and every write reaches the client at once. Not thread-safe, and not to outlive
// the handler. When the client leaves or stalls, the request's context ends.
class ReplyStream {
 public:
  ReplyStream(Request& request, int status);

  Result<void> Write(std::string_view bytes);

  // Writes the rest of `source`'s body as it arrives, a piece at a time, until it ends or the
  // client leaves. A failure to read it is returned once what came before has been written.
  Result<void> Pass(ResponseStream& source);

  // What the handler returns. Whatever it returns instead is not sent either.
  Reply Finish() const { return EmptyReply(status_); }
  // For a failure once the answer has begun: the connection breaks off where the answer stands,
  // without its end, so that the client sees it fail rather than a shorter answer.
  Reply Cut();

 private:
  Request& request_;
  int status_;
};

// The answer of Page(list, total, page, per_page), byte for byte, sent an item at a time, for a
// list whose items may be long: no more than one of them need be held at once. Once an item has
// gone out the status can no longer change, so what may fail is done before the first.
//
//   PageStream answer(request, found.total, paging.page, paging.per_page);
//   for (const auto& id : found.list) answer.Add(TRY(load(id)));
//   return answer.Finish();
class PageStream {
 public:
  PageStream(Request& request, int64_t total, int64_t page, int64_t per_page);
  // The answer of Ok({{"list", list}, ...}), where the members of the object `after` follow the
  // list.
  PageStream(Request& request, const Json& after);
  // The answer of Ok(list), for a list that is the whole of the data.
  explicit PageStream(Request& request);
  // The answer of Ok(data), where the object `data` holds the members of the object `before`,
  // then `key` holding the list, then the members of the object `after`.
  PageStream(Request& request, const Json& before, std::string_view key, const Json& after);
  // The answer of Ok({{"list", list}, {"total", list.size()}}), where the members of the object
  // `after` follow the total: the total counts the items added, so that it agrees with the list
  // when an item gone meanwhile is left out.
  static PageStream Counted(Request& request, const Json& after = Json::Object());

  // A write to a client that has left is dropped. A long item is best given up: its texts are let
  // go of as they are written.
  void Add(Json item);
  // For an item written in pieces, as a tree is whose nodes are read as they are written: Open
  // begins the next item, and Write adds a piece of its JSON text.
  void Open();
  void Write(std::string_view piece);
  // Adds the item that `read(id)` gives for each of `ids` in turn, read as it is written, and
  // finishes the answer. `read` gives a Result<std::optional<Item>>, where Item is Json or has a
  // JSON form: none for a row gone meanwhile, which is left out. A failure before anything has
  // been sent is returned, for the route to answer as its own; one after is logged, and the answer
  // abandoned.
  template <typename Ids, typename Read>
  Result<Reply> AddEach(const Ids& ids, const Read& read) {
    for (const auto& id : ids) {
      auto item = read(id);
      if (!item && !started()) return std::move(item).error();
      if (!item) return Broken(item.error());
      if (*item) Add(Json(std::move(**item)));
    }
    return Finish();
  }
  // Whether anything has been sent.
  bool started() const { return stream_.has_value(); }
  Reply Finish();
  // For a failure once something has been sent: the answer ends where it stands, as no JSON, so
  // that it cannot pass for a shorter page.
  Reply Abandon() { return Stream().Finish(); }

 private:
  ReplyStream& Stream();
  // Logs `error`, an item that could not be read once the answer began, and abandons it.
  Reply Broken(const Error& error);
  struct Counting {};
  PageStream(Request& request, Counting, const Json& after);

  Request& request_;
  std::string opening_ = R"({"list":[)";  // What precedes the list's items within the data.
  std::string tail_;  // What follows the list, and its total where that is counted.
  std::optional<ReplyStream> stream_;
  bool first_ = true;
  bool counted_ = false;  // Whether the total, written before `tail_`, counts the items added.
  int64_t added_ = 0;
};

// A stream of server-sent events with status 200.
//
//   EventStream events(request);
//   events.Send("message", chunk);
//   return events.Finish();
class EventStream {
 public:
  explicit EventStream(Request& request);

  // Writes one frame with `data` as JSON; an empty `event` leaves the name out. A write to a
  // client that has left is dropped: ask `ClientLeft`.
  void Send(std::string_view event, const Json& data);
  // Writes an "error" frame, {"error": message}, with the message as the router's envelope shows
  // an error's (Envelope::Shown); the log keeps the whole message where the frame shows less.
  void SendError(std::string_view message);
  // `message` as the router's envelope shows it to the client.
  std::string Shown(std::string_view message) const;

  // Passes on bytes that already are frames.
  Result<void> Relay(std::string_view bytes) { return stream_.Write(bytes); }

  bool ClientLeft() const;
  Reply Finish() const { return stream_.Finish(); }

 private:
  Request& request_;
  ReplyStream stream_;
};

}  // namespace loom::http
