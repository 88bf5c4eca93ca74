#pragma once

namespace loom::corvane::model {

// How much of a decision is left to a person: nothing at L0, all of it at L3.
struct AutonomyLevel {
  static constexpr auto kL0 = "L0";
  static constexpr auto kL1 = "L1";
  static constexpr auto kL2 = "L2";
  static constexpr auto kL3 = "L3";
};

}  // namespace loom::corvane::model
