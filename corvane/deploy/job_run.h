#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/deploy/deploy_input.h"
#include "corvane/deploy/local_hosting.h"
#include "corvane/model/deploy.h"

namespace loom::corvane::deploy {

// Takes one stored job through its stages: build, deploy, verify. Whatever goes wrong is written to
// the job. A log that would take the project past agent.max_disk (`rows`) is not appended; a line
// that says so is, in its place.
class JobRun {
 public:
  JobRun(Context ctx, const db::Database& db, LocalHosting& hosting, Clock& clock,
         const config::RowRoom& rows, uint64_t job_id, StartDeployInput input);

  void Run();

 private:
  Result<std::string> BuildAndDeploy();
  Result<void> Build();
  Result<void> BuildProgram();
  Result<void> RunBuildStep(std::string_view name, std::string_view header,
                            std::string_view program, std::vector<std::string> arguments);
  Result<std::string> Deploy();
  Result<std::string> Publish();
  Result<void> Verify(const std::string& url);

  // Leaves a job alone that was rolled back meanwhile.
  void Advance(std::string_view status, db::Assignments changes = {}) const;
  void AppendLog(const std::string& column, std::string_view text) const;
  db::Query<model::DeployJob> Row() const;

  const Context ctx_;
  const db::Database& db_;
  LocalHosting& hosting_;
  Clock& clock_;
  const config::RowRoom& rows_;
  const uint64_t job_id_;
  const StartDeployInput input_;
  std::string build_log_;
  std::string program_;
  std::optional<StagingDir> program_dir_;  // Of a program that this job built.
};

}  // namespace loom::corvane::deploy
