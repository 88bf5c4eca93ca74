#pragma once

#include <string>
#include <string_view>

namespace loom::corvane::ledger {

// Reduces any HTML to formatting, lists, tables, links and images, with checked attributes. Active
// and embedded content goes with all that is inside it; other elements leave their content behind.
// What is too intricate to be parsed comes back as escaped text.
std::string SanitizeCardHTML(std::string_view html);

}  // namespace loom::corvane::ledger
