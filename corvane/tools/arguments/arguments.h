#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/duration.h"
#include "base/json/json.h"

// Reading what a model passes to a tool.

namespace loom::corvane::tools {

// A JSON object; null counts as an empty one.
Result<Json> ParseAutoOpsArgs(std::string_view text);

// A value of any kind as text: "12", "1e+21", "true", and "<nil>" for null.
std::string ArgText(const Json& value);
// The same for a member, and empty when it is absent.
std::string GetArgString(const Json& arguments, std::string_view key);

// A member that must be a text and not empty.
Result<std::string> RequiredArg(const Json& arguments, std::string_view key);

// The whole seconds of the member "timeout"; 30 unless there is at least one.
Duration TimeoutArg(const Json& arguments);

// The run's project, which the member "project_id" may only repeat. The error's text is the refusal
// to show to the model.
Result<std::string> ScopedProjectID(const Context& ctx, const Json& arguments);

}  // namespace loom::corvane::tools
