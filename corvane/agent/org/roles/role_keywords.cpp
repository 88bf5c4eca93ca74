// RoleLibrary: matching free text to a role.
#include <array>
#include <set>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/agent/org/roles/role_library.h"

namespace loom::corvane::agent {
namespace {

// Counted in characters, not bytes, since a Chinese character takes three bytes in UTF-8. It is
// also the length of the opening cut from a phrase.
constexpr size_t kMinTokenChars = 2;
constexpr size_t kWeightyTokenChars = 4;

// Too common to tell roles apart when they merely open a phrase.
constexpr auto kStopWords = std::to_array<std::string_view>(
    {"内容", "负责", "按需", "完成", "执行", "工作", "项目", "任务", "必须",
     "不得", "相关", "产出", "团队", "平台", "质量", "策略", "方向", "数据",
     "支持", "协调", "进度", "需求", "问题", "第一", "以及"});
constexpr auto kRoleNameSuffixes =
    std::to_array<std::string_view>({"专家", "总监", "工程师", "经理", "专员", "助理", "顾问"});
constexpr std::u32string_view kPhraseSeparators = U"\t\n \"'(),/:;[]{}·“”、。（），：；";

// Takes off one suffix at most, so "运维专家" becomes "运维". A name that is nothing but a suffix stays
// whole.
std::string TrimRoleNameSuffix(std::string_view role_name) {
  std::string name = Trim(role_name);
  for (const std::string_view suffix : kRoleNameSuffixes) {
    if (name != suffix && name.ends_with(suffix)) return Trim(TrimSuffix(name, suffix));
  }
  return name;
}

std::vector<std::string> SplitPhrases(std::string_view text) {
  // Works on whole characters because several separators take more than one byte in UTF-8.
  std::u32string characters = ToChars(text);
  std::ranges::replace_if(
      characters, [](char32_t c) { return kPhraseSeparators.contains(c); }, U'\n');
  return SplitTrimmed(FromChars(characters), "\n");
}

// Distinct lower-case tokens, in the order found.
struct Tokens {
  void Add(std::string_view word) {
    std::string token = ToLower(Trim(word));
    // Dropping repeats keeps a word from scoring twice for one role.
    if (CountChars(token) < kMinTokenChars || IsOneOf(token, list)) return;
    list.push_back(std::move(token));
  }

  void AddKeyParts(std::string_view key) {
    for (const std::string& part : Split(key, "_")) Add(part);
  }

  // Adds each phrase whole and then its first two characters: "故障排查" also gives "故障". Stop words
  // hold back the opening only, so "策略执行" stays while "策略" is left out.
  void AddPhrases(std::string_view text) {
    for (const std::string& phrase : SplitPhrases(text)) {
      const std::string duty = Trim(TrimPrefix(phrase, "负责"));
      Add(duty);
      const std::string opening = CutChars(duty, kMinTokenChars);
      if (!IsOneOf(opening, kStopWords)) Add(opening);
    }
  }

  std::vector<std::string> list;
};

// Counts each token once, however often it occurs, and expects `text` in lower case. Overlapping
// tokens add up: "故障排查" gives the devops role 2, plus 1 for "故障".
int Score(const std::vector<std::string>& tokens, std::string_view text) {
  int score = 0;
  for (const std::string& token : tokens) {
    if (text.contains(token)) score += CountChars(token) >= kWeightyTokenChars ? 2 : 1;
  }
  return score;
}

}  // namespace

std::vector<std::string> RoleLibrary::RoleKeywordTokens(std::string_view role_key) const {
  Tokens tokens;
  tokens.Add(role_key);
  tokens.AddKeyParts(role_key);
  // Find returns a copy and releases the lock. An unknown key keeps just the tokens made from the
  // key itself.
  if (const auto role = Find(role_key)) {
    tokens.Add(role->role_name);
    tokens.Add(TrimRoleNameSuffix(role->role_name));
    tokens.AddPhrases(role->role_description);
    tokens.AddPhrases(role->responsibility_boundary);
    for (const std::string& skill : role->skills) tokens.AddKeyParts(skill);
  }
  return std::move(tokens.list);
}

std::string RoleLibrary::BestRoleByKeyphrase(const std::vector<std::string>& role_keys,
                                             std::string_view text) const {
  const std::string lowered = ToLower(text);
  std::string best_key;
  int best_score = 0;
  // The set removes repeated keys, which would otherwise tie with themselves and blank the result.
  for (const std::string& key : std::set(role_keys.begin(), role_keys.end())) {
    const int score = Score(RoleKeywordTokens(key), lowered);
    if (score < best_score) continue;
    // A tie clears the key but keeps the score, so only a higher one can win later: 3, 3, 2 gives
    // none, while 3, 3, 4 gives the third.
    best_key = score > best_score ? key : "";
    best_score = score;
  }
  return best_key;
}

}  // namespace loom::corvane::agent
