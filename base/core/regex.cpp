/*
 * Wraps a compiled RE2 program that copies of a Regex share. Both ways of construction go through
 * Compile and differ only in what a malformed pattern does. Find does the matching for FindAll,
 * which in turn drives ReplaceEach, while Matches and ReplaceAll call RE2 directly.
 */
#include "base/core/regex.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "base/core/utf8.h"

namespace loom {

Regex::Regex(std::string_view pattern) {
  Result<Regex> compiled = Compile(pattern);
  if (!compiled) {
    fmt::print(stderr, "{}\n", compiled.error());
    std::abort();
  }
  *this = *std::move(compiled);
}

Result<Regex> Regex::Compile(std::string_view pattern) {
  // Quiet keeps RE2 from logging a bad pattern, which is reported through the result instead.
  auto program = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!program->ok()) return Errorf("error parsing regexp: {}", program->error());
  return Regex(std::move(program));
}

std::string Regex::Escape(std::string_view literal) { return re2::RE2::QuoteMeta(literal); }

bool Regex::Matches(std::string_view text) const { return re2::RE2::PartialMatch(text, *program_); }

std::optional<Regex::Match> Regex::Find(std::string_view text, size_t from) const {
  const int count = program_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(count);
  // A `from` equal to the size is allowed, so that an empty match at the very end is found.
  if (from > text.size() ||
      !program_->Match(text, from, text.size(), re2::RE2::UNANCHORED, groups.data(), count)) {
    return std::nullopt;
  }
  const auto begin = static_cast<size_t>(groups[0].data() - text.data());
  Match match{.begin = begin, .end = begin + groups[0].size()};
  // The groups are views into `text`; copying them lets a Match outlive it.
  for (const re2::StringPiece& group : groups)
    match.groups.emplace_back(group.begin(), group.end());
  return match;
}

std::vector<Regex::Match> Regex::FindAll(std::string_view text) const {
  std::vector<Match> matches;
  size_t from = 0;
  while (std::optional<Match> match = Find(text, from)) {
    const bool empty = match->begin == match->end;
    from = match->end;
    // An empty match would be found again forever, so the search steps over one whole character.
    // At the end of the text the step of at least one byte puts `from` past the end, which stops
    // the loop.
    if (empty) from += std::max<size_t>(1, DecodeFirstChar(text.substr(from)).size);
    matches.push_back(*std::move(match));
  }
  return matches;
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view rewrite) const {
  std::string replaced(text);
  re2::RE2::GlobalReplace(&replaced, *program_, rewrite);
  return replaced;
}

std::string Regex::ReplaceEach(std::string_view text,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string replaced;
  // The end of the input already dealt with. Matches come in order without overlapping, so the
  // stretch between two is never negative.
  size_t copied = 0;
  for (const Match& match : FindAll(text)) {
    replaced += text.substr(copied, match.begin - copied);
    replaced += replacement(match);
    copied = match.end;
  }
  return replaced += text.substr(copied);
}

}  // namespace loom
