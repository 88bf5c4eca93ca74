/*
 * Fills a struct that already holds its defaults: it finds and parses the YAML file into a flat
 * table, then walks the schema and stores what the environment or the table gives for each key.
 * LoadInto drives this and an Overlay does the walk, recursing through sections, rebuilding maps
 * entry by entry and ending in ApplyToValue, which picks the source. Keys are lower case and
 * dotted throughout, so that lookups match the table. A failure may leave the struct half filled.
 */
#include "base/config/loader.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "base/config/assign.h"
#include "base/config/settings.h"
#include "base/config/unknown.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::config::internal {
namespace {

constexpr std::string_view kSearchedName = "config.yaml";

Result<Settings> ReadSettings(const std::string& path) {
  const std::string name = ToLower(path);
  if (!name.ends_with(".yaml") && !name.ends_with(".yml")) {
    return Errorf("{}: unsupported format; the name must end in .yaml or .yml", path);
  }
  const std::string yaml = TRY(os::ReadFile(path));
  return TRY(ParseSettings(yaml), "{}", path);
}

// The file to read as it was named or found; empty where there is none.
std::string FileToRead(const Sources& sources) {
  // A named file is returned without a look at whether it exists, so a wrong name fails on reading
  // instead of falling back to the search.
  if (!sources.path.empty()) return sources.path;
  for (const std::string& directory : sources.search_directories) {
    std::string path = os::JoinPath(directory, kSearchedName);
    if (os::Exists(path)) return path;
  }
  return "";
}

Result<Settings> FindSettings(const Sources& sources) {
  const std::string path = FileToRead(sources);
  if (path.empty()) return Settings();
  return ReadSettings(path);
}

// Lays the file and the environment over the defaults of a struct.
class Overlay {
 public:
  Overlay(const Sources& sources, const Settings& file) : sources_(sources), file_(file) {}

  Result<void> ApplyToFields(const std::string& prefix, const json::Schema& schema,
                             void* object) const {
    for (const json::Field& field : schema.fields()) {
      TRY(Apply(prefix + ToLower(field.key), *field.codec, field.In(object)));
    }
    return {};
  }

 private:
  Result<void> Apply(const std::string& key, const json::Codec& codec, void* target) const {
    if (codec.shape != json::Shape::kStruct && codec.shape != json::Shape::kMap) {
      // The table holds no entry for a mapping itself, so one given in place of a value shows by
      // its keys, such as server.port.a below server.port.
      if (!KeysBelow(key).empty()) return Errorf("{}: expected a value, found a mapping", key);
      // HasDefault looks at the target, so it has to run before anything is stored there.
      return ApplyToValue(key, HasDefault(key, codec, target), codec, target);
    }
    // A section written without a value passes as if it were absent.
    if (HasValueInFile(key)) return Errorf("{}: expected a mapping", key);
    if (codec.shape == json::Shape::kMap) return ApplyToEntries(key, codec, target);
    return ApplyToFields(key + ".", codec.schema(), target);
  }

  Result<void> ApplyToEntries(const std::string& key, const json::Codec& codec, void* map) const {
    JsonMap defaults;
    const Json initial = codec.write(map);
    for (const auto& [name, value] : initial.members()) defaults[ToLower(name)] = value;
    // try_emplace keeps the default where the file names the same entry. Entries come from the
    // defaults and the file, so T_PRICES_9K alone adds none.
    for (const std::string& name : KeysBelow(key)) defaults.try_emplace(name);

    // Rebuilt from the copy, since default names may have capitals: 1K comes back as 1k, where a
    // 1k in the file then meets it.
    codec.clear(map);
    for (const auto& [name, value] : defaults) {
      void* entry = codec.add(map, name);
      json::DecodeValue(value, *codec.element, entry);  // Reads back what the codec wrote.
      TRY(ApplyToValue(key + "." + name, /*has_default=*/true, *codec.element, entry));
    }
    return {};
  }

  Result<void> ApplyToValue(const std::string& key, bool has_default, const json::Codec& codec,
                            void* target) const {
    const auto in_file = file_.find(key);
    if (in_file == file_.end() && !has_default) return {};
    const std::string variable = VariableOf(key);
    // The environment is asked first, so a file value that it overrides is not converted and
    // cannot fail.
    if (const std::string text = os::GetEnv(variable); !text.empty()) {
      TRY(Assign({.form = Setting::Form::kText, .text = text}, codec, target), "{} (from {})", key,
          variable);
    } else if (in_file != file_.end()) {
      TRY(Assign(in_file->second, codec, target), "{}", key);
    }
    return {};
  }

  bool HasDefault(const std::string& key, const json::Codec& codec, const void* initial) const {
    return !codec.is_empty(initial) || std::ranges::count(sources_.zero_default_keys, key) > 0;
  }

  bool HasValueInFile(const std::string& key) const {
    const auto found = file_.find(key);
    return found != file_.end() && found->second.form != Setting::Form::kNothing;
  }

  // What the file names under `key`, relative to it.
  std::vector<std::string> KeysBelow(const std::string& key) const {
    const std::string prefix = key + ".";
    std::vector<std::string> names;
    // The table is sorted, so the keys that share the prefix lie side by side. The closing dot
    // keeps server2.port out of server.
    for (auto at = file_.lower_bound(prefix); at != file_.end() && at->first.starts_with(prefix);
         ++at) {
      names.push_back(at->first.substr(prefix.size()));
    }
    return names;
  }

  std::string VariableOf(const std::string& key) const {
    // With the prefix T, prices.1k is read from T_PRICES_1K; an empty prefix still leaves the
    // leading underscore.
    std::string variable = sources_.environment_prefix + "_" + ToUpper(key);
    std::ranges::replace(variable, '.', '_');
    return variable;
  }

  // Both are borrowed and must outlive the overlay.
  const Sources& sources_;
  const Settings& file_;
};

}  // namespace

Result<void> LoadInto(const Sources& sources, const json::Codec& codec, void* target,
                      std::vector<std::string>* unknown) {
  const Settings file = TRY(FindSettings(sources), "read config failed");
  TRY(Overlay(sources, file).ApplyToFields("", codec.schema(), target), "unmarshal config failed");
  // Reached only when loading succeeded; after a failure the caller's list is unchanged.
  if (unknown != nullptr) *unknown = UnknownKeys(file, codec.schema());
  return {};
}

}  // namespace loom::config::internal

namespace loom::config {

Error WithUnknownKeys(const Error& error, const std::vector<std::string>& unknown) {
  if (unknown.empty()) return error;
  return error.Reword(
      fmt::format("{} (no setting takes [{}])", error.text(), fmt::join(unknown, "], [")));
}

std::string FileOf(const Sources& sources) {
  const std::string path = internal::FileToRead(sources);
  if (path.empty()) return "";
  return os::AbsolutePath(path).value_or(path);
}

}  // namespace loom::config
