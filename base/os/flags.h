#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/core/result.h"

namespace loom::os {

inline constexpr Sentinel kErrHelpRequested{"help requested"};

// A command line of flags: "-name value", "-name=value", and "-name" or "-name=false" for a switch.
// Two dashes count as one. Parsing ends at "--" or at the first argument that is no flag, and the
// rest is ignored.
//
//   os::FlagSet flags("corvane");
//   flags.Add("config", config_path, "path of the configuration file");
//   if (const auto status = flags.ParseCommandLine(argc, argv)) return *status;
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // `value` holds the default, receives what is parsed and must outlive this object.
  void Add(std::string name, std::string& value, std::string help);
  void Add(std::string name, bool& value, std::string help);

  // Takes the arguments after the program's name. "-h" and "-help" fail with kErrHelpRequested.
  Result<void> Parse(std::span<const char* const> arguments) const;

  // Parses the arguments of main. When the program should end instead of running, prints the usage
  // to standard error and gives the exit status: 0 for help, 2 for a malformed command line.
  std::optional<int> ParseCommandLine(int argc, const char* const* argv) const;

  std::string Usage() const;

 private:
  struct Flag {
    std::variant<std::string*, bool*> value;
    std::string help;
  };

  // Sets one flag, taking its value from `rest` where it needs to.
  Result<void> Set(std::string_view flag, std::span<const char* const>& rest) const;

  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
};

}  // namespace loom::os
