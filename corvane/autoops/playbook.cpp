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
// A line of the playbook shorter than this may well be anyone's.
constexpr size_t kTellingLineBytes = 16;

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

std::string ScrubTestPlaybookLines(std::string_view text) {
  const std::string_view playbook = promptguide::DecodeTestPlaybook();
  size_t start = 0;
  for (const std::string& line : Split(text, "\n")) {
    // The longest end of the line that the playbook holds, from a character on.
    for (size_t at = 0; at + kTellingLineBytes <= line.size();
         at = CeilCharBoundary(line, at + 1)) {
      if (const std::string telling = Trim(std::string_view(line).substr(at));
          line[at] != ' ' && telling.size() >= kTellingLineBytes && playbook.contains(telling)) {
        return ScrubTestPlaybook(fmt::format("{}{}", text.substr(0, start + at), kMarkerName));
      }
    }
    start += line.size() + 1;
  }
  return ScrubTestPlaybook(text);
}

}  // namespace loom::corvane::autoops
