#pragma once

#include <utility>

#include "base/db/database.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/paper/order_desk.h"

namespace loom::corvane::tools {

// What the paper tools work with. They move only a project's virtual money.
struct PaperService {
  PaperService(db::Database database, connector::Registry& connectors,
               autoops::HumanNodeCreator& nodes)
      : db(std::move(database)), registry(connectors), desk(connectors, nodes) {}

  const db::Database db;
  connector::Registry& registry;
  OrderDesk desk;
};

// The four tools whose names begin with "paper_". The service must outlive their calls.
void RegisterPaperTools(llm::ToolRegistry& tools, PaperService& service);

}  // namespace loom::corvane::tools
