/*
 * Brings a message's content, whether one string or a list, into the same list of blocks.
 */
#include "corvane/autoops/accounting/sessionlog/log_record.h"

namespace loom::corvane::autoops {

std::vector<RawBlock> ParseContentBlocks(const RawJson& content) {
  if (content.text().starts_with('"')) return {{.type = "text", .text = content.Parse().String()}};
  return json::DecodeOr<std::vector<RawBlock>>(content);
}

}  // namespace loom::corvane::autoops
