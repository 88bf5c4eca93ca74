// The values by which a context says whose work it carries. Attach one with `ctx.With(value)`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/context.h"

namespace loom::corvane::llm {

// Who pays for the model calls made under a context.
struct Attribution {
  std::string project_id{};
  std::string company_id{};
  std::string source{};          // Who established the project.
  std::string missing_reason{};  // Declared by code that knowingly works without a project.
};

// The run for which tools work. A tool takes its project from here, never from its arguments.
struct RunScope {
  std::string project_id{};
  std::string agent_id{};
  std::string task_id{};
};

// The source of an attribution that names none.
inline constexpr std::string_view kSourceContext = "ctx_attribution";

// Empty when the context carries none.
Attribution AttributionFrom(const Context& ctx);
RunScope RunScopeFrom(const Context& ctx);

// The trimmed id, or empty for "0", which stands for no project.
std::string NamedProject(std::string_view project_id);

// The attribution's project (also "0"), else the run scope's. Trimmed; empty when there is none.
std::string CtxProjectID(const Context& ctx);
std::string CtxCompanyID(const Context& ctx);
// The project that what is kept for no project (connectors, skills, the role library, ...) is
// charged to when written under the context: CtxProjectID, with "0" as none.
std::string ChargedProjectID(const Context& ctx);

// Attaches `attribution` unless the context already yields a project. Of an attribution without a
// project only the missing reason is kept.
Context WithAttributionIfEmpty(const Context& ctx, Attribution attribution);

// Names the project that direct calls are billed to. The call log follows it only where the context
// had no attributed project yet.
Context WithProjectID(const Context& ctx, std::string_view project_id);
// The project of WithProjectID, else CtxProjectID.
std::string ProjectIDFromCtx(const Context& ctx);

// The auto-ops round that the work belongs to; 0 outside a round.
Context WithRoundID(const Context& ctx, uint64_t round_id);
uint64_t RoundIDFromCtx(const Context& ctx);

}  // namespace loom::corvane::llm
