#pragma once

namespace loom::corvane::model {

// What runs a round: the coding agent as a child process (loop), or an agent in this process.
struct EngineType {
  static constexpr auto kLoop = "loop";
  static constexpr auto kAgent = "agent";
};

}  // namespace loom::corvane::model
