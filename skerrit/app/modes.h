#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::skerrit::app {

// What the program can be asked to do. `config_flag` names the configuration file, or is empty to
// have it searched. A failure is for standard error.

// Overwrites the standard configuration file with the defaults and a new client id.
Result<void> WriteTemplate();

// Only stores the code; the next run exchanges it for a device token.
Result<void> SaveActivationCode(std::string_view config_flag, const std::string& code);

// Runs the node until a stop signal or the tray's "Quit".
Result<void> RunNode(std::string_view config_flag);

}  // namespace loom::skerrit::app
