/*
 * Turns YAML text into one flat table, so that later steps look up dotted keys instead of walking
 * nodes. Flatten joins nested names, port below server giving server.port, and ToSetting records
 * the form of each value that is not a mapping. ParseSettings turns the library's exceptions into
 * errors.
 */
#include "base/config/settings.h"

#include <yaml-cpp/yaml.h>

#include "base/core/text.h"

namespace loom::config::internal {
namespace {

// Ends the walk through a mapping that contains an alias of itself.
constexpr int kMaxDepth = 16;
// The tag of a scalar that is neither quoted nor tagged.
constexpr std::string_view kBareTag = "?";

Setting ToSetting(const YAML::Node& node) {
  using enum Setting::Form;
  if (node.IsScalar())
    return {.form = node.Tag() == kBareTag ? kBare : kText, .text = node.Scalar()};
  if (!node.IsSequence()) return {};
  Setting list{.form = kList};
  for (const YAML::Node& item : node) {
    // One nested item marks the whole list, and the items gathered so far are dropped.
    if (item.IsMap() || item.IsSequence()) return {.form = kNestedList};
    list.items.push_back(item.Scalar());
  }
  return list;
}

Result<void> Flatten(const YAML::Node& mapping, const std::string& prefix, int depth,
                     Settings& settings) {
  if (depth > kMaxDepth) return Errorf("mappings are nested deeper than {} levels", kMaxDepth);
  for (const auto& entry : mapping) {
    const std::string key = prefix + ToLower(Trim(entry.first.Scalar()));
    if (entry.second.IsMap()) {
      TRY(Flatten(entry.second, key + ".", depth + 1, settings));
    } else if (!settings.emplace(key, ToSetting(entry.second)).second) {
      // Also met when two keys differ only in letter case, or when a key a.b stands beside a
      // mapping a that holds b.
      return Errorf("line {}: {} is given twice", entry.first.Mark().line + 1, key);
    }
  }
  return {};
}

}  // namespace

Result<Settings> ParseSettings(const std::string& yaml) {
  try {
    const YAML::Node root = YAML::Load(yaml);
    // An empty document is null and gives an empty table, so the defaults stand.
    if (!root.IsMap() && !root.IsNull()) return Errorf("the document is not a mapping");
    Settings settings;
    TRY(Flatten(root, "", 0, settings));
    return settings;
  } catch (const YAML::Exception& failure) {
    // yaml-cpp counts lines from 0.
    return Errorf("line {}: {}", failure.mark.line + 1, failure.msg);
  }
}

}  // namespace loom::config::internal
