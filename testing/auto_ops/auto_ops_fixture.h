#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/auto_ops_round.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "testing/basics/assertions.h"
#include "testing/engine/test_engine.h"
#include "testing/kestrix/kestrix_stand_in.h"
#include "testing/model_server/model_server.h"

namespace loom::test {

// An engine whose project can run by itself, against a scripted coding agent and a scripted model.
//
//   const std::string task = AddTask();
//   kestrix.Next({.output = "[Task finished]"});
//   Start();
//   EXPECT_EQ(AwaitRound(1).status, "done");
class AutoOpsFixture : public ::testing::Test {
 protected:
  // A route of the project's auto-ops API.
  static std::string Path(std::string_view route);
  ApiAnswer Get(std::string_view route) const;
  ApiAnswer Post(std::string_view route, const Json& body = {}) const;
  ApiAnswer Put(std::string_view route, const Json& body) const;

  void ConfirmStrategy() const;
  // Confirms the strategy too. The first round begins at once.
  void Start() const;
  // Gives the id of a new task of the lowest priority, which `fields` may override.
  std::string AddTask(const Json& fields = Json::Object()) const;

  // Skips the waits between rounds until `condition` holds and no round is in flight. Ends the
  // test if that never happens.
  void RunUntil(const std::function<bool()>& condition);
  // Runs until that round has been saved, and gives its record.
  corvane::model::AutoOpsRound AwaitRound(int64_t round_no);
  // Runs until the project is guard-paused, and gives the reason.
  std::string AwaitGuardPause();

  corvane::model::AutoOpsRound Round(int64_t round_no) const;
  corvane::model::AutoOpsTask Task(std::string_view task_id) const;
  void UpdateTask(std::string_view task_id, const db::Assignments& changes) const;
  // All zero before the first save.
  corvane::model::AutoOpsMeta Meta() const;
  // The ids of the scheduled tasks in the order of their slots.
  std::vector<std::string> Slots() const;
  // Oldest first.
  std::vector<corvane::model::ChangeLog> Changes(std::string_view action) const;

  KestrixStandIn kestrix;
  ModelServer llm;
  TestEngine engine{llm.AsProvider([this](auto& config) {
    config.agent.kestrix_binary = kestrix.path();
    // The coding agent's stand-in answers on loopback, beyond the proxy of its own network.
    TestEngine::AllowLoopback(config);
  })};
};

}  // namespace loom::test
