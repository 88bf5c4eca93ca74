#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace re2 {
class RE2;
}

namespace loom {

// A regular expression in RE2's syntax, which matches in linear time whatever the input.
// Immutable, cheap to copy and thread-safe:
//
//   static const Regex kVersion(R"(v(\d+)\.(\d+))");
//   if (const auto match = kVersion.Find(line)) Use((*match)[1]);
class Regex {
 public:
  struct Match {
    size_t begin = 0;  // byte positions in the searched text
    size_t end = 0;
    std::vector<std::string> groups;  // the whole match first; empty for a group that took no part

    const std::string& operator[](size_t group) const { return groups.at(group); }
  };

  // For patterns written in the source: a malformed one is a bug and aborts.
  explicit Regex(std::string_view pattern);
  // For patterns from outside.
  static Result<Regex> Compile(std::string_view pattern);
  // A pattern that matches exactly `literal`.
  static std::string Escape(std::string_view literal);

  // Whether it matches anywhere in `text`.
  bool Matches(std::string_view text) const;
  std::optional<Match> Find(std::string_view text, size_t from = 0) const;
  std::vector<Match> FindAll(std::string_view text) const;

  // In `rewrite`, \1 to \9 stand for the groups.
  std::string ReplaceAll(std::string_view text, std::string_view rewrite) const;
  std::string ReplaceEach(std::string_view text,
                          const std::function<std::string(const Match&)>& replacement) const;

 private:
  explicit Regex(std::shared_ptr<const re2::RE2> program) : program_(std::move(program)) {}

  std::shared_ptr<const re2::RE2> program_;
};

}  // namespace loom
