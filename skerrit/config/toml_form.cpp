#include "skerrit/config/toml_form.h"

#include <concepts>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include <toml++/toml.h>

#include "base/core/nearest_name.h"
#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::skerrit::config {
namespace {

using TextList = std::vector<std::string>;
using TextTable = std::map<std::string, std::string>;

// Shows every setting to `visitor`, in the order of the file. A table must end its section.
void VisitSettings(auto& config, auto& visitor) {
  visitor.Section("edge");
  visitor.Key("client_id", config.edge.client_id);
  visitor.Key("activation_code", config.edge.activation_code);
  visitor.Key("device_name", config.edge.device_name);
  visitor.Key("enable_systray", config.edge.enable_systray);
  visitor.Key("auto_start", config.edge.auto_start);
  visitor.Section("server");
  visitor.Key("base_url", config.server.base_url);
  visitor.Key("ws_endpoint", config.server.ws_endpoint);
  visitor.Key("token", config.server.token);
  visitor.Key("heartbeat_interval", config.server.heartbeat_interval);
  visitor.Key("reconnect_initial_delay", config.server.reconnect_initial_delay);
  visitor.Key("reconnect_max_delay", config.server.reconnect_max_delay);
  visitor.Key("insecure_skip_verify", config.server.insecure_skip_verify);
  visitor.Section("scan");
  visitor.Key("watch_dirs", config.scan.watch_dirs);
  visitor.Key("file_types", config.scan.file_types);
  visitor.Key("debounce_interval", config.scan.debounce_interval);
  visitor.Key("max_file_size_mb", config.scan.max_file_size_mb);
  visitor.Key("enabled", config.scan.enabled);
  visitor.Key("max_clean_text_len", config.scan.max_clean_text_len);
  visitor.Key("doc_sources", config.scan.doc_sources);
  visitor.Section("database");
  visitor.Key("path", config.database.path);
  visitor.Section("log");
  visitor.Key("level", config.log.level);
  visitor.Key("file", config.log.file);
  visitor.Key("max_size", config.log.max_size);
  visitor.Key("max_backups", config.log.max_backups);
  visitor.Key("max_age", config.log.max_age);
  visitor.Key("compress", config.log.compress);
  visitor.Section("upload");
  visitor.Key("concurrency", config.upload.concurrency);
  visitor.Key("timeout", config.upload.timeout);
  visitor.Key("max_retries", config.upload.max_retries);
  visitor.Section("llm");
  visitor.Key("local_base_url", config.llm.local_base_url);
  visitor.Key("local_model", config.llm.local_model);
  visitor.Key("timeout", config.llm.timeout);
}

template <typename Scalar>
Result<void> Read(const toml::node& node, Scalar& target) {
  if (!node.is<Scalar>()) return Error("incompatible type");
  target = node.ref<Scalar>();
  return {};
}

Result<void> Read(const toml::node& node, Duration& target) {
  if (const auto* nanoseconds = node.as_integer()) {
    target = Duration(nanoseconds->get());
    return {};
  }
  std::string text;
  TRY(Read(node, text));
  target = TRY(ParseDuration(text));
  return {};
}

Result<void> Read(const toml::node& node, TextList& target) {
  if (!node.is_array()) return Error("expected a list");
  target.clear();
  for (const toml::node& item : *node.as_array()) TRY(Read(item, target.emplace_back()));
  return {};
}

Result<void> Read(const toml::node& node, TextTable& target) {
  if (!node.is_table()) return Error("expected a table");
  for (const auto& [key, item] : *node.as_table()) TRY(Read(item, target[std::string(key.str())]));
  return {};
}

class Reader {
 public:
  explicit Reader(const toml::table& document) : document_(document) {}

  void Section(std::string_view name) {
    section_ = name;
    known_[std::string(name)];
    if (document_[name] && !document_[name].is_table()) {
      outcome_ = Errorf("{}: expected a table", name);
    }
  }

  void Key(std::string_view name, auto& target) {
    known_[std::string(section_)].insert(std::string(name));
    const toml::node* node = document_[section_][name].node();
    if (node == nullptr) return;
    if (const auto read = Read(*node, target); !read) {
      outcome_ = read.error().Wrap("{}.{}", section_, name);
    }
    // A count of nanoseconds is read as the format allows, but is rarely what was meant.
    if constexpr (std::same_as<std::remove_cvref_t<decltype(target)>, Duration>) {
      if (const auto* count = node->as_integer()) {
        warnings_.push_back(fmt::format(
            "{0}.{1}: {2} is taken as {2} nanoseconds; write a duration such as \"{2}s\"", section_,
            name, count->get()));
      }
    }
  }

  const Result<void>& outcome() const { return outcome_; }

  // The warnings of the settings read, then a line for each key or section of the file that no
  // setting takes, with the nearest known one where one is close.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> lines = warnings_;
    std::set<std::string> sections;
    for (const auto& [name, keys] : known_) sections.insert(name);
    for (const auto& [key, node] : document_) {
      const std::string name(key.str());
      const auto section = known_.find(name);
      if (section == known_.end()) {
        lines.push_back(Unknown(name, node.is_table() ? "section" : "key", "", sections));
      } else if (const toml::table* table = node.as_table()) {
        for (const auto& [inner, item] : *table) {
          if (!section->second.contains(std::string(inner.str()))) {
            lines.push_back(Unknown(std::string(inner.str()), "key", name + ".", section->second));
          }
        }
      }
    }
    return lines;
  }

 private:
  static std::string Unknown(const std::string& name, std::string_view what,
                             const std::string& prefix, const std::set<std::string>& known) {
    std::string line = fmt::format("{}{}: no such {}", prefix, name, what);
    if (const std::string nearest = NearestName(name, known); !nearest.empty()) {
      line += fmt::format("; did you mean {}{}?", prefix, nearest);
    }
    return line;
  }

  const toml::table& document_;
  std::string_view section_;
  Result<void> outcome_;
  std::map<std::string, std::set<std::string>> known_;
  std::vector<std::string> warnings_;
};

// The library's writer sorts keys, so only the values are left to it.
class Writer {
 public:
  void Section(std::string_view name) {
    section_ = name;
    text_ += fmt::format("{}[{}]\n", text_.empty() ? "" : "\n", name);
  }

  void Key(std::string_view name, const auto& value) {
    text_ += fmt::format("  {} = {}\n", name, Format(value));
  }

  void Key(std::string_view name, const TextTable& table) {
    text_ += fmt::format("  [{}.{}]\n", section_, name);
    for (const auto& [key, value] : table) {
      text_ += fmt::format("    {} = {}\n", Format(key), Format(value));
    }
  }

  Result<std::string> text() const {
    if (!all_utf8_) return Error("a setting is not valid UTF-8");
    return text_;
  }

 private:
  static std::string Format(std::integral auto value) { return fmt::to_string(value); }
  std::string Format(Duration duration) { return Format(FormatDuration(duration)); }

  std::string Format(const std::string& text) {
    all_utf8_ = all_utf8_ && IsValidUtf8(text);
    const toml::value<std::string> value(text);
    std::ostringstream quoted;
    quoted << toml::toml_formatter(value, toml::format_flags::allow_unicode_strings);
    return quoted.str();
  }

  std::string Format(TextList list) {
    for (std::string& item : list) item = Format(item);
    return "[" + Join(list, ", ") + "]";
  }

  std::string_view section_;
  std::string text_;
  bool all_utf8_ = true;
};

Result<toml::table> Parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return Errorf("line {}: {}", error.source().begin.line, error.description());
  }
}

}  // namespace

Result<Config> DecodeToml(std::string_view text) {
  const toml::table document = TRY(Parse(text));
  Config config;
  Reader reader(document);
  VisitSettings(config, reader);
  TRY(reader.outcome());
  config.warnings = reader.Warnings();
  return config;
}

Result<std::string> EncodeToml(const Config& config) {
  Writer writer;
  VisitSettings(config, writer);
  return writer.text();
}

}  // namespace loom::skerrit::config
