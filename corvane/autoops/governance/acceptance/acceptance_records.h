#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/acceptance.h"

namespace loom::corvane::autoops {

struct AcceptanceRecordView {
  model::AcceptanceRecord record;
  bool task_terminal = false;  // Its task was cancelled or has failed, and cannot be reopened.
};
JSON_FIELDS(AcceptanceRecordView, JSON_INLINE(record), task_terminal);

// In both filters, what is empty or absent matches everything.
struct AcceptanceFilter {
  std::string verdict;
  std::string task_id;
  std::string human_status;
};

struct TestRunFilter {
  std::string task_id;
  std::optional<bool> passed;
};

// A person's answer to a verdict.
struct HumanReview {
  bool approved = false;
  std::string comment;
  std::string operator_name;
};

// What a rejection did to the record's task.
struct TaskReopen {
  static constexpr auto kReopened = "reopened";
  static constexpr auto kNoAction = "no_action";
  static constexpr auto kKeptTerminal = "kept_terminal";

  std::string result;       // Empty for an approval.
  std::string kept_status;  // The conclusion that stood in the way.
};

struct ReviewedRecord {
  model::AcceptanceRecord record;
  TaskReopen reopen;
};

// One project's acceptance records and test runs, as people read and review them. A record's `key`
// is its row id, or else its `accept_id` or `test_id`; an unknown one is kErrNotFound. The lists
// are newest first, log a failure and then read as empty. Made for one request.
class AcceptanceRecords {
 public:
  AcceptanceRecords(db::Database db, std::string project_id)
      : db_(std::move(db)), project_id_(std::move(project_id)) {}

  const std::string& project_id() const { return project_id_; }

  // The records that `filter` matches, newest first, and the ids of a page of them: a record can
  // carry long texts, so a list reads them one at a time.
  db::Query<model::AcceptanceRecord> Matching(const Context& ctx,
                                              const AcceptanceFilter& filter) const;
  db::Paged<uint64_t> ListIDs(const Context& ctx, const AcceptanceFilter& filter,
                              const Paging& paging) const;
  // The tasks of the records `ids` that are cancelled or have failed (AcceptanceRecordView), read
  // as none when they cannot be read.
  std::vector<std::string> ConcludedTasksOf(const Context& ctx,
                                            const std::vector<uint64_t>& ids) const;
  Result<AcceptanceRecordView> Get(const Context& ctx, std::string_view key) const;

  // Stamps the record, which can be done once. A rejection sends a finished task back for rework,
  // unless a person has already concluded it.
  Result<ReviewedRecord> Review(const Context& ctx, std::string_view key,
                                const HumanReview& review) const;

  // The ids of a page of test runs, newest first: a run carries long texts, so a list reads its
  // runs one at a time (GetTestRunByID).
  db::Paged<uint64_t> ListTestRunIDs(const Context& ctx, const TestRunFilter& filter,
                                     const Paging& paging) const;
  Result<model::TestRunRecord> GetTestRunByID(const Context& ctx, uint64_t id) const;
  Result<model::TestRunRecord> GetTestRun(const Context& ctx, std::string_view key) const;

 private:
  template <typename R>
  db::Query<R> Own(const Context& ctx) const {
    return db_.From<R>(ctx).Where("project_id = ?", project_id_);
  }
  std::vector<std::string> ConcludedOf(const Context& ctx,
                                       const std::vector<std::string>& task_ids) const;

  const db::Database db_;
  const std::string project_id_;
};

}  // namespace loom::corvane::autoops
