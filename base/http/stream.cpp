/*
 * Sends answers piece by piece while the handler runs: raw bytes, JSON lists and server-sent
 * events. Lists and events both go through a ReplyStream, which sends the head when constructed
 * and hands later bytes to the request's transport. A list creates its ReplyStream only at the
 * first write, so until then the handler can still answer with an error. The text around a list's
 * items is prepared in the constructors and written before the first item and at the end.
 */
#include "base/http/stream.h"

#include <string>
#include <tuple>
#include <utility>

#include "base/http/request.h"
#include "base/http/router.h"
#include "base/http/transport.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

// Returns the request so that it can run inside EventStream's initializer list: the headers must
// be set before stream_ is constructed, which sends them.
Request& WithEventStreamHeaders(Request& request) {
  Headers& headers = request.reply_headers();
  headers.Set("Content-Type", "text/event-stream; charset=utf-8");
  headers.Set("Cache-Control", "no-cache");
  headers.Set("Connection", "keep-alive");
  // Asks a reverse proxy that knows this header not to hold frames back.
  headers.Set("X-Accel-Buffering", "no");
  return request;
}

}  // namespace

ReplyStream::ReplyStream(Request& request, int status) : request_(request), status_(status) {
  // A failure ends the request's context and shows again at every write.
  std::ignore = request.transport().WriteHead(status, request.reply_headers());
}

Result<void> ReplyStream::Write(std::string_view bytes) {
  return request_.transport().WriteBody(bytes);
}

Result<void> ReplyStream::Pass(ResponseStream& source) {
  for (std::string piece = TRY(source.Read()); !piece.empty(); piece = TRY(source.Read())) {
    // A client that has left is no failure of `source`, so this counts as success.
    if (!Write(piece)) return {};
  }
  return {};
}

Reply ReplyStream::Cut() {
  request_.transport().Cut();
  return Finish();
}

PageStream::PageStream(Request& request, int64_t total, int64_t page, int64_t per_page)
    : PageStream(request, {{"total", total}, {"page", page}, {"per_page", per_page}}) {}

// With {"total":3} the tail is `],"total":3}}`; the last brace closes the envelope around the
// data.
PageStream::PageStream(Request& request, const Json& after) : request_(request) {
  // The members after the list, less the opening brace.
  tail_ = (after.empty() ? "]}" : "]," + after.Encode().substr(1)) + "}";
}

PageStream::PageStream(Request& request) : request_(request), opening_("["), tail_("]}") {}

PageStream::PageStream(Request& request, const Json& before, std::string_view key,
                       const Json& after)
    : PageStream(request, after) {
  // The members before the list, less the closing brace.
  std::string head = before.empty() ? "{" : before.Encode();
  // {"a":1} and the key "k" give `{"a":1,"k":[`.
  if (!before.empty()) head.back() = ',';
  opening_ = head + Json(key).Encode() + ":[";
}

PageStream PageStream::Counted(Request& request, const Json& after) {
  return PageStream(request, Counting(), after);
}

PageStream::PageStream(Request& request, Counting, const Json& after) : PageStream(request, after) {
  counted_ = true;
  // The members after the total, less the braces.
  const std::string members = after.Encode();
  // Replaces the tail set by the delegated constructor: {"page":1} gives `,"page":1}}`, while the
  // list's bracket is written along with the total in Finish.
  tail_ = (after.empty() ? "" : "," + members.substr(1, members.size() - 2)) + "}}";
}

ReplyStream& PageStream::Stream() {
  if (!stream_) {
    request_.reply_headers().Set("Content-Type", std::string(kJsonContentType));
    stream_.emplace(request_, kStatusOk);
    // The envelope as Ok writes it, up to where its data begins.
    std::string head = BodyOf(Ok(Json::Object()));
    // Cuts the envelope at its empty data object. The tails add a single brace after the data, so
    // the data must be the envelope's last member.
    head.resize(head.rfind("{}"));
    std::ignore = stream_->Write(head + opening_);
  }
  return *stream_;
}

void PageStream::Add(Json item) {
  Open();
  Write(std::move(item).Encode());
}

void PageStream::Open() {
  // The first item gets no comma; later ones are preceded by one.
  if (!std::exchange(first_, false)) Write(",");
  ++added_;
}

void PageStream::Write(std::string_view piece) { std::ignore = Stream().Write(piece); }

Reply PageStream::Broken(const Error& error) {
  log::Error("list: reading a listed item failed", {{"path", request_.path()}, {"error", error}});
  return Abandon();
}

Reply PageStream::Finish() {
  // For an empty list this or the next line is the first write, so Stream() creates stream_ before
  // it is dereferenced below.
  if (counted_) std::ignore = Stream().Write(R"(],"total":)" + std::to_string(added_));
  std::ignore = Stream().Write(tail_);
  return stream_->Finish();
}

EventStream::EventStream(Request& request)
    : request_(request), stream_(WithEventStreamHeaders(request), kStatusOk) {}

void EventStream::Send(std::string_view event, const Json& data) {
  std::string frame = event.empty() ? "" : fmt::format("event: {}\n", event);
  // Embedded raw JSON may hold line breaks between its tokens, which would end the frame.
  std::string line = data.Encode();
  std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
  frame.append("data: ").append(line).append("\n\n");
  std::ignore = stream_.Write(frame);
}

void EventStream::SendError(std::string_view message) {
  Send("error", {{"error", Shown(message)}});
}

std::string EventStream::Shown(std::string_view message) const {
  std::string shown = request_.router().envelope().Shown(message);
  if (shown != message) {
    log::Warn("stream failed", {{"error", message}, {"path", request_.LogPath()}});
  }
  return shown;
}

bool EventStream::ClientLeft() const { return request_.context().Done(); }

}  // namespace loom::http
