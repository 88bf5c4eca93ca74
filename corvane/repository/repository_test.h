// What the tests of this package share.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::repository {

class RepositoryTest : public ::testing::Test {
 protected:
  // Lets several threads make the claim at once, and gives how many won it.
  static int CountWinners(const std::function<Result<bool>()>& claim) {
    std::atomic<int> winners = 0;
    std::vector<std::jthread> rivals(8);
    for (std::jthread& rival : rivals) rival = std::jthread([&] { winners += claim().value(); });
    rivals.clear();
    return winners;
  }

  // One text member of each record.
  template <typename Record>
  static std::vector<std::string> Each(const std::vector<Record>& records,
                                       std::string Record::* member) {
    std::vector<std::string> texts;
    for (const Record& record : records) texts.push_back(record.*member);
    return texts;
  }

  const Context ctx_ = Context::Background();
  const test::LogCapture logs_;
  test::ManualClock clock_;
  const test::EngineDatabase db_{{.clock = &clock_}};
};

}  // namespace loom::corvane::repository
