/*
 * Finds module names in a document's Markdown headings and turns a name into a fit part of a file
 * name.
 */
#include "corvane/autoops/governance/planner/modules.h"

#include <array>

#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::autoops {
namespace {

// Looked for inside the lowercased title, so entries must be in lower case: "3. Database Design"
// is dropped for "database".
constexpr auto kGeneralSections = std::to_array<std::string_view>(
    {"技术选型", "技术栈", "架构",     "概览",         "概述",   "设计原则", "部署",
     "安全",     "风险",   "演进",     "数据库",       "存储",   "接口",     "数据流",
     "总结",     "附录",   "overview", "architecture", "deploy", "security", "database"});

}  // namespace

std::vector<std::string> ExtractModulesFromHeadings(std::string_view tad) {
  static const Regex heading(R"((?m)^#{1,3}\s+(.+)$)");
  std::vector<std::string> modules;
  for (const auto& match : heading.FindAll(tad)) {
    std::string name = Trim(TrimLeft(Trim(match[1]), "0123456789.-、 "));
    if (name.empty() || IsOneOf(name, modules) || ContainsAny(ToLower(name), kGeneralSections)) {
      continue;
    }
    modules.push_back(std::move(name));
  }
  return modules;
}

std::string SanitizeModuleName(std::string_view name) {
  static const Regex unfit(R"([^\p{Han}\p{Latin}\p{Nd}-]+)");
  return FirstNonEmpty({Trim(unfit.ReplaceAll(Trim(name), "-"), "-"), "module"});
}

}  // namespace loom::corvane::autoops
