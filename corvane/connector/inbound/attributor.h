#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::connector {

struct Attribution {
  std::string project_id;            // Empty when it cannot be told.
  std::string_view source = "none";  // Or "agent_binding" or "single_grant".
};

// Tells which project a connector's inbound messages belong to: that of the agents bound to it,
// else the host's only granted one. It never guesses among several. Thread-safe.
class WebhookAttributor {
 public:
  explicit WebhookAttributor(db::Database db) : db_(std::move(db)) {}

  // A database failure is logged and gives no project.
  Attribution AttributeProject(const Context& ctx, const std::string& connector_id);

 private:
  void WarnOnce(const std::string& key, std::string_view message);

  const db::Database db_;
  std::mutex mutex_;
  std::set<std::string> warned_on_;
};

}  // namespace loom::corvane::connector
