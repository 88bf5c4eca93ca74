/*
 * Reports the keys of a file that the schema has no place for. Known first gathers the names valid
 * at each level of the struct. UnknownKeys then walks each file key name by name and stops at the
 * first name that its level lacks, which gives the line.
 */
#include "base/config/unknown.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/core/nearest_name.h"
#include "base/core/text.h"

namespace loom::config::internal {
namespace {

// The names that a struct takes at each level, by the dotted prefix of their parent ("" at the
// top, "agent." below agent).
struct Known {
  std::map<std::string, std::set<std::string>> names;
  std::set<std::string> maps;  // Prefixes below which any name is known.

  void Take(const std::string& prefix, const json::Schema& schema) {
    // Stays valid while the recursion below adds levels, since a std::map does not move its
    // elements.
    std::set<std::string>& here = names[prefix];
    for (const json::Field& field : schema.fields()) {
      const std::string name = ToLower(field.key);
      here.insert(name);
      if (field.codec->shape == json::Shape::kMap) maps.insert(prefix + name + ".");
      if (field.codec->shape == json::Shape::kStruct)
        Take(prefix + name + ".", field.codec->schema());
    }
  }
};

}  // namespace

std::vector<std::string> UnknownKeys(const Settings& file, const json::Schema& schema) {
  Known known;
  known.Take("", schema);
  std::vector<std::string> lines;
  std::set<std::string> reported;
  for (const auto& [key, setting] : file) {
    std::string prefix;
    // For server.port, start goes 0, 7, 12; once it is past the length of 11, the whole key is
    // known and the loop ends.
    for (size_t start = 0; start <= key.size();) {
      if (known.maps.contains(prefix)) break;
      const size_t dot = std::min(key.find('.', start), key.size());
      const std::string name = key.substr(start, dot - start);
      const auto level = known.names.find(prefix);
      if (level != known.names.end() && level->second.contains(name)) {
        prefix += name + ".";
        start = dot + 1;
        continue;
      }
      const std::string path = prefix + name;
      // Keys of one unknown section stop at the same path, so srever.port and srever.debug give
      // one line.
      if (!reported.insert(path).second) break;
      std::string line = fmt::format("{}: no such {}", path, dot < key.size() ? "section" : "key");
      // Below a plain value, as in server.port.a, there is no level and so no name to suggest.
      if (level != known.names.end()) {
        if (const std::string nearest = NearestName(name, level->second); !nearest.empty()) {
          line += fmt::format("; did you mean {}{}?", prefix, nearest);
        }
      }
      lines.push_back(std::move(line));
      break;
    }
  }
  return lines;
}

}  // namespace loom::config::internal
