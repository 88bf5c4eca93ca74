#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::llm {

Attribution AttributionFrom(const Context& ctx) {
  const auto* attribution = ctx.Get<Attribution>();
  return attribution == nullptr ? Attribution() : *attribution;
}

}  // namespace loom::corvane::llm
