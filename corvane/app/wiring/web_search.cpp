#include "corvane/app/wiring/web_search.h"

namespace loom::corvane::wiring {

WebSearch::WebSearch(Core& core) : service(core.config.web_search) {}

}  // namespace loom::corvane::wiring
