/*
 * Parses a command line into variables that the caller registered by name. ParseCommandLine drops
 * the program's name and turns a failure into printed text and an exit status; Parse walks the
 * arguments and hands each flag to Set, which writes through the stored pointer. Flags set before
 * a failing one keep their new values.
 */
#include "base/os/flags.h"

#include <cstdio>

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::os {
namespace {

constexpr int kUsageErrorStatus = 2;

// Shortens the caller's span, which is how Set consumes a value that Parse must not see again. The
// span must not be empty.
std::string_view TakeFirst(std::span<const char* const>& arguments) {
  const std::string_view first = arguments.front();
  arguments = arguments.subspan(1);
  return first;
}

}  // namespace

// A name added twice keeps only the later target and help.
void FlagSet::Add(std::string name, std::string& value, std::string help) {
  flags_[std::move(name)] = {&value, std::move(help)};
}

void FlagSet::Add(std::string name, bool& value, std::string help) {
  flags_[std::move(name)] = {&value, std::move(help)};
}

Result<void> FlagSet::Parse(std::span<const char* const> arguments) const {
  while (!arguments.empty()) {
    const std::string_view argument = TakeFirst(arguments);
    if (!argument.starts_with('-') || argument == "-" || argument == "--") break;
    TRY(Set(argument.substr(argument.starts_with("--") ? 2 : 1), arguments));
  }
  return {};
}

Result<void> FlagSet::Set(std::string_view flag, std::span<const char* const>& rest) const {
  // Only the first '=' splits: "config=a=b" gives the name "config" and the value "a=b". Without
  // one, the name is the whole flag.
  const size_t equals = flag.find('=');
  const std::string_view name = flag.substr(0, equals);
  std::optional<std::string_view> value;
  if (equals != std::string_view::npos) value = flag.substr(equals + 1);

  const auto found = flags_.find(name);
  if (found == flags_.end()) {
    // Asked only after the lookup, so a registered "h" or "help" takes precedence.
    if (name == "h" || name == "help") return Error(kErrHelpRequested);
    return Errorf("unknown flag: -{}", name);
  }
  if (bool* const* target = std::get_if<bool*>(&found->second.value)) {
    // A switch never takes the next argument: "-version false" sets it to true, and parsing then
    // ends at "false".
    const auto parsed = ParseBool(value.value_or("true"));
    if (!parsed) return Errorf("invalid boolean value {} for -{}", Quote(*value), name);
    **target = *parsed;
    return {};
  }
  // "-config=" carries an empty value, which counts as given and leaves the next argument alone.
  if (!value && rest.empty()) return Errorf("flag needs a value: -{}", name);
  *std::get<std::string*>(found->second.value) = value ? *value : TakeFirst(rest);
  return {};
}

std::optional<int> FlagSet::ParseCommandLine(int argc, const char* const* argv) const {
  // With an argc of 0 there is no name to skip, and subspan(1) of an empty span would be
  // undefined.
  const auto parsed = Parse(std::span(argv, static_cast<size_t>(argc)).subspan(argc > 0 ? 1 : 0));
  if (parsed) return std::nullopt;
  const bool help = parsed.error().Is(kErrHelpRequested);
  if (!help) fmt::print(stderr, "{}\n", parsed.error().text());
  fmt::print(stderr, "{}", Usage());
  return help ? 0 : kUsageErrorStatus;
}

std::string FlagSet::Usage() const {
  std::string usage = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, flag] : flags_) {
    const bool is_switch = std::holds_alternative<bool*>(flag.value);
    usage += fmt::format("  -{}{}\n      {}\n", name, is_switch ? "" : " value", flag.help);
  }
  return usage;
}

}  // namespace loom::os
