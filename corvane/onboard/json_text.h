// The JSON columns of a session, which are handled as the text that they are stored in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace loom::corvane::onboard {

inline constexpr std::string_view kEmptyObject = "{}";

// Whether the text is empty, "{}", "[]" or "null", apart from white space around it.
bool IsBlankJson(std::string_view text);

std::string JsonOr(std::string_view text, std::string_view when_blank);

// Empty for a text that is no JSON object.
JsonMap ParseJsonObject(std::string_view text);

// The trimmed value of the first of `keys` that holds a text with something in it.
std::string FirstText(const JsonMap& object, std::initializer_list<const char*> keys);

// Bounds a text that goes into a prompt to 512000 bytes, the note of the cut included.
std::string ClampInjectedText(std::string_view text);

}  // namespace loom::corvane::onboard
