#pragma once

#include <string_view>

// The working instructions that the engine hands to models: Chinese Markdown documents that the
// build embeds from resources/, so reading them cannot fail.
namespace loom::corvane::promptguide {

// How to take a project from an idea to a release; part of the modification chat's system prompt.
std::string_view Decode();

// How to test a project in stages; added to the rounds of tasks that ask for it.
std::string_view DecodeTestPlaybook();

}  // namespace loom::corvane::promptguide
