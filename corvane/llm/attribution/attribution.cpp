/*
 * Reads and attaches the context values that tell which project, company and round the work
 * belongs to. Values are looked up by their type, and a missing one reads as a default-constructed
 * value, so callers need no null checks. The project of direct calls is held apart from the
 * attribution, which serves as its fallback.
 */
#include "corvane/llm/attribution/attribution.h"

#include "base/core/text.h"

namespace loom::corvane::llm {
namespace {

struct BilledProject {
  std::string id;
};

struct Round {
  uint64_t id = 0;
};

template <typename T>
T ValueOrEmpty(const Context& ctx) {
  const T* value = ctx.Get<T>();
  return value == nullptr ? T() : *value;
}

}  // namespace

Attribution AttributionFrom(const Context& ctx) { return ValueOrEmpty<Attribution>(ctx); }

RunScope RunScopeFrom(const Context& ctx) { return ValueOrEmpty<RunScope>(ctx); }

std::string NamedProject(std::string_view project_id) {
  std::string id = Trim(project_id);
  return id == "0" ? std::string() : id;
}

// A "0" in the attribution is returned as it is and so hides the run scope: with "0" there and "7"
// in the scope this gives "0", and ChargedProjectID gives an empty id.
std::string CtxProjectID(const Context& ctx) {
  return FirstNonEmpty(
      {Trim(AttributionFrom(ctx).project_id), NamedProject(RunScopeFrom(ctx).project_id)});
}

std::string ChargedProjectID(const Context& ctx) { return NamedProject(CtxProjectID(ctx)); }

std::string CtxCompanyID(const Context& ctx) { return Trim(AttributionFrom(ctx).company_id); }

Context WithAttributionIfEmpty(const Context& ctx, Attribution attribution) {
  if (!CtxProjectID(ctx).empty()) return ctx;
  attribution.project_id = NamedProject(attribution.project_id);
  if (!attribution.project_id.empty()) {
    if (attribution.source.empty()) attribution.source = kSourceContext;
    return ctx.With(std::move(attribution));
  }
  if (attribution.missing_reason.empty()) return ctx;
  return ctx.With(Attribution{.missing_reason = std::move(attribution.missing_reason)});
}

Context WithProjectID(const Context& ctx, std::string_view project_id) {
  Context billed = ctx.With(BilledProject{std::string(project_id)});
  // Looks at the attribution alone, so a run scope's project does not stop the new one from being
  // attached.
  if (project_id.empty() || !AttributionFrom(ctx).project_id.empty()) return billed;
  return billed.With(Attribution{.project_id = std::string(project_id), .source = "autoops_round"});
}

std::string ProjectIDFromCtx(const Context& ctx) {
  return FirstNonEmpty({ValueOrEmpty<BilledProject>(ctx).id, CtxProjectID(ctx)});
}

Context WithRoundID(const Context& ctx, uint64_t round_id) { return ctx.With(Round{round_id}); }

uint64_t RoundIDFromCtx(const Context& ctx) { return ValueOrEmpty<Round>(ctx).id; }

}  // namespace loom::corvane::llm
