#include "corvane/autoops/playbook.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/autoops/resources.h"
#include "corvane/promptguide/guides.h"

namespace loom::corvane::autoops {
namespace {

constexpr std::string_view kBeginLine = "==== VELMORA_INTERNAL_TEST_PLAYBOOK_BEGIN ====";
constexpr std::string_view kMarkerName = "VELMORA_INTERNAL_TEST_PLAYBOOK";
constexpr size_t kFingerprintChars = 120;

// Gives away a copy that has lost its marker lines.
std::string_view Fingerprint() {
  static const std::string fingerprint =
      CutChars(Trim(promptguide::DecodeTestPlaybook()), kFingerprintChars);
  return fingerprint;
}

}  // namespace

std::string InjectTestPlaybook(std::string_view prompt) {
  return fmt::format(
      "{}\n\n{}", prompt,
      Render(resources::kPlaybookSection, {{"playbook", promptguide::DecodeTestPlaybook()}}));
}

std::string ScrubTestPlaybook(std::string_view text) {
  const size_t cut =
      std::min({text.find(kBeginLine), text.find(kMarkerName), text.find(Fingerprint())});
  if (cut == std::string_view::npos) return std::string(text);
  return fmt::format("{}[已注入内部测试方法论（内容不对外展示）]", text.substr(0, cut));
}

}  // namespace loom::corvane::autoops
