/*
 * Registers an in-memory socket with the hub as a frontend client and lets tests query what was
 * sent to it. The recorder keeps each message both as parsed JSON and as its exact text, in order
 * of arrival and under a mutex. The queries work on a copy of that list, so broadcasts may still
 * arrive meanwhile.
 */
#include "testing/dashboard/dashboard_viewer.h"

#include <mutex>
#include <string>
#include <utility>

#include "base/http/websocket.h"
#include "testing/basics/assertions.h"

namespace loom::test {

namespace ws = corvane::ws;

class DashboardViewer::Recorder final : public http::WebSocket {
 public:
  using http::WebSocket::TrySend;
  bool TrySend(http::SharedMessage message) override {
    const std::lock_guard lock(mutex_);
    if (open_) {
      std::string frame = message.Text();
      // Braces evaluate from left to right, so the frame is parsed before it is moved away.
      events_.push_back({Json::ParseOrNull(frame), std::move(frame)});
    }
    // After Close, messages are dropped and the sender is told so by false.
    return open_;
  }

  void Close() override {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }

  void Abort() override { Close(); }
  void SetReadTimeout(Duration /*timeout*/) override {}

  struct Event {
    Json json;
    std::string frame;
  };

  std::vector<Event> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  std::vector<Event> events_;
};

DashboardViewer::DashboardViewer(ws::Hub& hub)
    : hub_(hub),
      recorder_(std::make_shared<Recorder>()),
      client_(std::make_shared<ws::Client>(ws::ClientType::kFrontend, recorder_)) {
  hub_.Register(client_);
}

DashboardViewer::~DashboardViewer() { hub_.Unregister(client_); }

std::vector<Json> DashboardViewer::Events(std::string_view type) const {
  std::vector<Json> events;
  // events() returns a copy, so moving out of it leaves the record whole for later queries.
  for (auto& event : recorder_->events()) {
    if (event.json["type"].String() == type) events.push_back(std::move(event.json));
  }
  return events;
}

std::vector<std::string> DashboardViewer::Frames(std::string_view type) const {
  std::vector<std::string> frames;
  for (auto& event : recorder_->events()) {
    if (event.json["type"].String() == type) frames.push_back(std::move(event.frame));
  }
  return frames;
}

std::vector<std::string> DashboardViewer::Types() const {
  std::vector<std::string> types;
  for (const auto& event : recorder_->events()) types.push_back(event.json["type"].String());
  return types;
}

Json DashboardViewer::Await(std::string_view type) const {
  // Events are only ever appended, so the list that was found non-empty still has its front when
  // it is asked for again.
  if (Eventually([&] { return !Events(type).empty(); })) return Events(type).front();
  ADD_FAILURE() << "no dashboard event of type " << type;
  return {};
}

}  // namespace loom::test
