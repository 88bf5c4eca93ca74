// The assistant's read-only view of the platform's database.
#pragma once

#include "base/db/database.h"
#include "platform/llm/tool_registry.h"

namespace loom::platform::service {

// Whose data the tools may show. It travels in the context, and no tool runs without it.
struct ToolScope {
  std::vector<uint64_t> company_ids;
  bool is_super_admin = false;

  bool AllowsCompany(uint64_t id) const {
    return is_super_admin || std::ranges::count(company_ids, id) > 0;
  }
};

// The companies of which the user is an active member; none when they cannot be read.
ToolScope ResolveToolScope(const Context& ctx, const db::Database& db, uint64_t user_id,
                           bool is_super_admin);

llm::ToolRegistry PlatformTools(const db::Database& db);

// Whether a user may run the tool without a model.
bool IsUserCallableTool(std::string_view name);

}  // namespace loom::platform::service
