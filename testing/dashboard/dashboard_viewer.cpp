#include "testing/dashboard/dashboard_viewer.h"

#include <mutex>

#include "base/http/websocket.h"
#include "testing/basics/assertions.h"

namespace loom::test {

namespace ws = corvane::ws;

class DashboardViewer::Recorder final : public http::WebSocket {
 public:
  using http::WebSocket::TrySend;
  bool TrySend(http::SharedMessage message) override {
    const std::lock_guard lock(mutex_);
    if (open_) events_.push_back(Json::ParseOrNull(*message));
    return open_;
  }

  void Close() override {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }

  void Abort() override { Close(); }
  void SetReadTimeout(Duration /*timeout*/) override {}

  std::vector<Json> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  std::vector<Json> events_;
};

DashboardViewer::DashboardViewer(ws::Hub& hub)
    : hub_(hub),
      recorder_(std::make_shared<Recorder>()),
      client_(std::make_shared<ws::Client>(ws::ClientType::kFrontend, recorder_)) {
  hub_.Register(client_);
}

DashboardViewer::~DashboardViewer() { hub_.Unregister(client_); }

std::vector<Json> DashboardViewer::Events(std::string_view type) const {
  std::vector<Json> events = recorder_->events();
  std::erase_if(events, [&](const Json& event) { return event["type"].String() != type; });
  return events;
}

Json DashboardViewer::Await(std::string_view type) const {
  if (Eventually([&] { return !Events(type).empty(); })) return Events(type).front();
  ADD_FAILURE() << "no dashboard event of type " << type;
  return {};
}

}  // namespace loom::test
