/*
 * Decides whether an event type fits one of a listener's triggers. MatchEventType decodes the JSON
 * list and tries each trigger first as the exact type, then as a glob. MatchGlob takes the glob
 * apart one step at a time with the Read functions, which cut what they consume off the front of
 * the view they are given. It works on whole characters rather than bytes, so "?" takes one
 * character of any script.
 */
#include "corvane/event/dispatch/triggers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/core/utf8.h"
#include "base/json/json.h"
#include "base/log/log.h"

namespace loom::corvane::event {
namespace {

// One place of a glob: the characters that it takes, once or any number of times.
struct GlobStep {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negated = false;
  bool repeats = false;

  bool Takes(char32_t c) const {
    // Both ends belong to the range: 0-3 takes 0 and 3. A range written backwards, such as 3-0,
    // holds nothing.
    const auto holds = [c](const auto& range) { return range.first <= c && c <= range.second; };
    return std::ranges::any_of(ranges, holds) != negated;
  }
};

bool Skip(std::u32string_view& rest, char32_t wanted) {
  if (!rest.starts_with(wanted)) return false;
  rest.remove_prefix(1);
  return true;
}

std::optional<char32_t> ReadLiteral(std::u32string_view& rest) {
  // An escaped character stands for itself. A backslash with nothing after it makes the glob
  // malformed.
  Skip(rest, '\\');
  if (rest.empty()) return std::nullopt;
  const char32_t literal = rest.front();
  rest.remove_prefix(1);
  return literal;
}

std::optional<char32_t> ReadClassMember(std::u32string_view& rest) {
  // A bare "-" or "]" cannot be a member, so "[]" and "[-a]" are malformed; an escaped one can.
  if (rest.starts_with('-') || rest.starts_with(']')) return std::nullopt;
  return ReadLiteral(rest);
}

std::optional<GlobStep> ReadClass(std::u32string_view& rest) {
  GlobStep step{.negated = Skip(rest, '^')};
  do {
    const auto low = ReadClassMember(rest);
    // For [0-3x] the first round reads 0, skips "-" and reads 3; the second reads x, which becomes
    // the range x to x.
    const auto high = low && Skip(rest, '-') ? ReadClassMember(rest) : low;
    if (!high) return std::nullopt;
    step.ranges.emplace_back(*low, *high);
  } while (!Skip(rest, ']'));
  return step;
}

std::optional<GlobStep> ReadStep(std::u32string_view& rest) {
  if (Skip(rest, '*')) return GlobStep{.ranges = {{'/', '/'}}, .negated = true, .repeats = true};
  if (Skip(rest, '?')) return GlobStep{.ranges = {{'/', '/'}}, .negated = true};
  if (Skip(rest, '[')) return ReadClass(rest);
  return ReadLiteral(rest).transform([](char32_t c) { return GlobStep{.ranges = {{c, c}}}; });
}

// Nothing for a malformed glob.
std::optional<bool> MatchGlob(std::u32string_view glob, std::u32string_view text) {
  // matched[n]: the steps so far can take exactly the first n characters.
  std::vector<bool> matched(text.size() + 1);
  matched[0] = true;
  while (!glob.empty()) {
    const auto step = ReadStep(glob);
    if (!step) return std::nullopt;
    // A repeating step starts from the old matches, which is taking nothing, and reads its own
    // results to go on. For "a*" and "ab", the flags go from 1,0,0 to 0,1,0 after "a", then to
    // 0,1,1 after "*", and the last flag decides.
    auto next = step->repeats ? matched : std::vector<bool>(matched.size());
    const auto& before = step->repeats ? next : matched;
    for (size_t n = 0; n < text.size(); ++n) {
      if (before[n] && step->Takes(text[n])) next[n + 1] = true;
    }
    matched = std::move(next);
  }
  return matched.back();
}

bool IsWildcardMatch(std::string_view trigger, std::string_view event_type) {
  if (const auto matches = MatchGlob(ToChars(trigger), ToChars(event_type))) return *matches;
  // A malformed glob that ends its last section with "*" is read as a plain prefix.
  const size_t dot = trigger.rfind('.');
  // "a[b.*" has its last dot at 3, so the prefix is "a[b": "a[b.c" matches, but "a[b" is not
  // longer than 3 and fails.
  return dot != std::string_view::npos && trigger.substr(dot).starts_with(".*") &&
         event_type.size() > dot && event_type.starts_with(trigger.substr(0, dot));
}

std::vector<std::string> ParseEventTriggers(std::string_view text) {
  if (text.empty()) return {};
  // Text that is no JSON list of strings gives no triggers, so such a listener matches nothing.
  auto triggers = json::Decode<std::vector<std::string>>(text);
  log::WarnIfFailed(triggers, "parse event triggers failed", {{"triggers", text}});
  return std::move(triggers).value_or(std::vector<std::string>());
}

}  // namespace

bool MatchEventType(std::string_view event_triggers, std::string_view event_type) {
  return std::ranges::any_of(ParseEventTriggers(event_triggers), [&](const std::string& trigger) {
    return trigger == event_type || IsWildcardMatch(trigger, event_type);
  });
}

}  // namespace loom::corvane::event
