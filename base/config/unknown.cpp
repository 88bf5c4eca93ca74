#include "base/config/unknown.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/core/text.h"

namespace loom::config::internal {
namespace {

// The names that a struct takes at each level, by the dotted prefix of their parent ("" at the
// top, "agent." below agent).
struct Known {
  std::map<std::string, std::set<std::string>> names;
  std::set<std::string> maps;  // Prefixes below which any name is known.

  void Take(const std::string& prefix, const json::Schema& schema) {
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

// The optimal string alignment distance: the edits of one character, or swaps of two neighbours,
// that turn one name into the other.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known name closest to `name`, where it is a slip of a few characters; empty where none is.
std::string Nearest(std::string_view name, const std::set<std::string>& known) {
  const size_t allowed = std::clamp<size_t>(name.size() / 4, 1, 3);
  std::string nearest;
  size_t best = allowed + 1;
  for (const std::string& candidate : known) {
    if (const size_t distance = Distance(name, candidate); distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

}  // namespace

std::vector<std::string> UnknownKeys(const Settings& file, const json::Schema& schema) {
  Known known;
  known.Take("", schema);
  std::vector<std::string> lines;
  std::set<std::string> reported;
  for (const auto& [key, setting] : file) {
    std::string prefix;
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
      if (!reported.insert(path).second) break;
      std::string line = fmt::format("{}: no such {}", path, dot < key.size() ? "section" : "key");
      if (level != known.names.end()) {
        if (const std::string nearest = Nearest(name, level->second); !nearest.empty()) {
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
