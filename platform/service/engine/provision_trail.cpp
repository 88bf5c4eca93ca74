#include "platform/service/engine/provision_trail.h"

#include "base/core/utf8.h"

namespace loom::platform::service {

void ProvisionTrail::Note(uint64_t project_id, std::string_view step, std::string_view status,
                          std::string_view message) const {
  constexpr size_t kMaxMessageChars = 2048;
  std::ignore = projects_.CreateProvisionLog(
      Context::Background(), {.project_id = project_id,
                              .step = std::string(step),
                              .status = std::string(status),
                              .message = CutChars(RepairUtf8(message), kMaxMessageChars)});
}

}  // namespace loom::platform::service
