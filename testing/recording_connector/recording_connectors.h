#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/connector/registry.h"

namespace loom::test {

// Connectors that send nothing and keep the calls that reach them, for features that write through
// the registry. Declare it before the engine. Thread-safe.
class RecordingConnectors {
 public:
  // Registers "<provider>-1", which offers the sending tools of every provider.
  void Connect(corvane::connector::Registry& registry, const std::string& provider,
               const Json& config = Json::Object(),
               const char* permission = corvane::model::PermissionMode::kWriteAuto);

  // Of all its connectors, oldest first.
  std::vector<corvane::connector::ExecuteRequest> calls() const;
  size_t size() const { return calls().size(); }

  // While set, every call fails with "down".
  std::atomic<bool> failing = false;

 private:
  class Instance;

  mutable std::mutex mutex_;
  std::vector<corvane::connector::ExecuteRequest> calls_;
};

}  // namespace loom::test
