#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/ws/hub.h"

namespace loom::test {

// A dashboard client without a socket, for seeing what a feature broadcasts. It is registered with
// the hub while it lives; subscribe its `client()` to see a channel too.
class DashboardViewer {
 public:
  explicit DashboardViewer(corvane::ws::Hub& hub);
  DashboardViewer(const DashboardViewer&) = delete;
  DashboardViewer& operator=(const DashboardViewer&) = delete;
  ~DashboardViewer();

  const corvane::ws::ClientPtr& client() const { return client_; }

  // The events of that type so far, oldest first. Broadcasts arrive in the background.
  std::vector<Json> Events(std::string_view type) const;
  // Waits for the first event of that type; fails the test and gives null when none comes.
  Json Await(std::string_view type) const;
  // The frames of the events of that type so far, as they were sent.
  std::vector<std::string> Frames(std::string_view type) const;
  // The types of every event so far, in the order in which they came.
  std::vector<std::string> Types() const;

 private:
  class Recorder;

  corvane::ws::Hub& hub_;
  std::shared_ptr<Recorder> recorder_;
  corvane::ws::ClientPtr client_;
};

}  // namespace loom::test
