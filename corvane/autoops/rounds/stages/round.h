// What the stages of one round share. run_round.cpp shows their order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "corvane/autoops/accounting/budget/budget_controller.h"
#include "corvane/autoops/accounting/sessionlog/log_binder.h"
#include "corvane/autoops/accounting/sessionlog/round_billing.h"
#include "corvane/autoops/done_signal_store.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/autoops/oversight.h"
#include "corvane/autoops/rounds/run/runner.h"
#include "corvane/autoops/rounds/store/round_record.h"
#include "corvane/autoops/rounds/store/schedule_writer.h"
#include "corvane/autoops/tasks/project_manager.h"
#include "corvane/autoops/tasks/resume_assessor.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

// A verdict other than "pending" on the work of a role.
struct SkillUse {
  std::string project_id;
  std::string role_id;
  std::string task_id;
  int64_t round_no = 0;
  bool passed = false;
};

using SkillRecorder = std::function<void(const SkillUse&)>;
using ReviewSenseHook =
    std::function<void(const Context&, const std::string& project_id, int64_t round_no)>;

// The collaborators of every round.
struct RoundServices {
  db::Database db;
  Clock& clock;
  llm::Router& router;
  notify::NotificationSender& notifier;
  const agent::RoleLibrary& roles;
  const Runner& runner;
  const ProjectManager& projects;
  const ResumeAssessor& resumer;
  const DoneSignalStore& done_signals;
  BudgetController& budget;
  RoundBilling& billing;
  LogBinder& log_binder;
  Reviewer& reviewer;
  AcceptanceChecker& acceptor;
  HumanNodeCreator& human_nodes;

  // This many failures in a row, of one task or of the reviews, halt the project.
  int64_t max_consecutive_failures = 3;

  // Optional. The second follows a successful review.
  SkillRecorder skill_recorder;
  ReviewSenseHook review_sense;
};

// How a round halts its project. None of these interrupts the round that calls it, but a stop ends
// its context. The first three fail with kErrNotFound when the project has no loop; the third sets
// the guard pause all the same.
class LoopControl {
 public:
  virtual ~LoopControl() = default;

  virtual Result<void> PauseProject(std::string_view project_id) = 0;
  virtual Result<void> StopProject(std::string_view project_id) = 0;
  // Also sets the guard pause, so that a restart does not relaunch the project.
  virtual Result<void> PauseProjectDurable(const Context& ctx, std::string_view project_id,
                                           std::string_view reason) = 0;
  // Stops the loop for the status "stopped" and pauses it for any other, and then stores that
  // status if the project is still active, with no start in between. Fails only if the status
  // cannot be stored.
  virtual Result<void> HaltProject(const Context& ctx, std::string_view project_id,
                                   std::string_view status) = 0;
};

// The loop in which a round runs.
struct RoundHost {
  const RoundServices& services;
  LoopControl& control;
  // Failed rounds of any task since the last successful one or the last resume.
  std::atomic<int64_t>& consecutive_errors;
  UnsavedRoundEnds& unsaved_ends;  // Of all projects.
};

// One round, from the load of its schedule on.
struct Round : RoundHost {
  // Ends when the loop is stopped. For the work itself: child processes and models.
  Context ctx;
  // Its context never ends, so that an interrupted round too is recorded.
  ProjectRows rows;
  ProjectConfigInfo config;
  Schedule schedule;
  int64_t number = schedule.meta.run_count + 1;
  ScheduleWriter writer{rows, schedule};
  RoundRecord record{rows, unsaved_ends};

  const std::string& project_id() const { return rows.project_id; }

  // Opens the record, and names it in `ctx` for the tools and billers. Null stands for a review.
  void Open(const ScheduleTask* task);
  // Counts the round and adds it to the history.
  void Count(const ScheduleTask* task, std::string_view status);
  // While the database is away, tries again at growing intervals until it takes the schedule or
  // the loop stops. A failure is logged, and the next round starts from what was stored.
  void SaveSchedule();
  void Notify(std::string_view title, std::string_view content,
              std::string_view failure_log = "round notification not queued") const;
  // Saves the schedule, and holds the project until a person resumes it.
  void GuardPause(std::string_view reason);
};

}  // namespace loom::corvane::autoops
