#pragma once

#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "corvane/handler/route_groups.h"

namespace loom::corvane::wiring {

// One stretch of the start-up: the components of a feature, as public members in the order in
// which they depend on one another. Its constructor takes the earlier phases that it needs, builds
// the components, installs their hooks and repairs what an earlier process left behind.
class Phase {
 public:
  Phase() = default;
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;
  virtual ~Phase() = default;

  virtual void BindRoutes(const handler::RouteGroups& /*groups*/) {}

  // Begins the background work. Every phase exists by now, so no task ever meets a missing hook
  // and no setter needs a lock. What starts here is stopped in corvane/app/shutdown.cpp.
  virtual void Start() {}
};

// Owns the phases, and destroys them last to first.
class Phases {
 public:
  Phases() = default;
  Phases(const Phases&) = delete;
  Phases& operator=(const Phases&) = delete;
  ~Phases() {
    while (!phases_.empty()) phases_.pop_back();
  }

  template <typename P, typename... Args>
  P& Add(Args&&... args) {
    auto phase = std::make_unique<P>(std::forward<Args>(args)...);
    P& added = *phase;
    phases_.push_back(std::move(phase));
    return added;
  }

  // For the shutdown and for tests. Asking for a phase that was not added is a bug.
  template <typename P>
  P& Get() const {
    for (const auto& phase : phases_) {
      if (auto* found = dynamic_cast<P*>(phase.get())) return *found;
    }
    throw std::logic_error(typeid(P).name());
  }

  auto begin() const { return phases_.begin(); }
  auto end() const { return phases_.end(); }

 private:
  std::vector<std::unique_ptr<Phase>> phases_;
};

}  // namespace loom::corvane::wiring
