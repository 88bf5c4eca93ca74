/*
 * Builds the log references of rounds as plain text, where both estimated forms must begin with
 * kEstimatedLogRefPrefix for IsEstimated to recognise them.
 */
#include "corvane/autoops/accounting/log_ref.h"

#include "base/os/path.h"

namespace loom::corvane::autoops {

std::string RoundScopedRef(std::string_view kind, uint64_t round_id, std::string_view task_id) {
  if (round_id == 0 && !task_id.empty()) return fmt::format("{}:0:{}", kind, task_id);
  return fmt::format("{}:{}", kind, round_id);
}

std::string EstimatedRoundRef(uint64_t round_id, std::string_view log_path,
                              std::string_view task_id) {
  const std::string file = os::BaseName(log_path);
  // No file to name: round 7 gives "est:round:7", and round 0 of task T "est:round:0:T".
  if (file == ".") return RoundScopedRef("est:round", round_id, task_id);
  return fmt::format("est:loop:{}:{}", round_id, file);
}

}  // namespace loom::corvane::autoops
