#pragma once

namespace loom::corvane::model {

// What starts an agent's runs.
struct AgentRunMode {
  static constexpr auto kForeground = "foreground";
  static constexpr auto kBackground = "background";
  static constexpr auto kCron = "cron";
  static constexpr auto kEventListen = "event_listen";
};

}  // namespace loom::corvane::model
