#include "corvane/promptguide/guides.h"

#include "corvane/promptguide/resources.h"

namespace loom::corvane::promptguide {

std::string_view Decode() { return resources::kBuildGuide; }

std::string_view DecodeTestPlaybook() { return resources::kTestPlaybook; }

}  // namespace loom::corvane::promptguide
