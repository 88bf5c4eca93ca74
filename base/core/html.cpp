/*
 * Replaces "&" first, so the entities added afterwards are not escaped again.
 */
#include "base/core/html.h"

#include "base/core/text.h"

namespace loom {

std::string EscapeHtmlText(std::string_view text) {
  return ReplaceAll(ReplaceAll(ReplaceAll(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

}  // namespace loom
