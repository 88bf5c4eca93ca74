/*
 * Carries one deploy job from its stored row to a published URL: it builds if needed, publishes
 * through the hosting, probes the URL and records each stage in the row. The build steps collect
 * their output in `build_log_`, which is stored once the build has ended, and a server program's
 * build leaves the path of its result in `program_` for the publishing step. An error in building
 * or publishing ends the job as failed, while a failed probe does not. The row is written through
 * Advance and AppendLog, which log their own failures, so a lost update does not stop the deploy.
 */
#include "corvane/deploy/job_run.h"

#include "base/confine/confinement.h"
#include "base/http/client/client.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/folder.h"
#include "corvane/deploy/build_tools.h"

namespace loom::corvane::deploy {
namespace {

using model::DeployStatus;

constexpr int kVerifyAttempts = 3;

Result<int> Probe(const Context& ctx, const std::string& url) {
  const http::Client client({.timeout = 10s});
  // A request that gets no response is an error here. Any status below 500 passes, so a 404 counts
  // as a server that answers, while a 503 does not.
  const int status = TRY(client.Open(ctx, http::GetRequest(url))).status;
  if (status >= 500) return Errorf("HTTP {}", status);
  return status;
}

}  // namespace

// `program_` is read from `input_`, so the class must declare `input_` before it. It keeps this
// value when nothing is built, as source_dir then names the program file itself.
JobRun::JobRun(Context ctx, const db::Database& db, LocalHosting& hosting, Clock& clock,
               const config::RowRoom& rows, uint64_t job_id, StartDeployInput input)
    : ctx_(std::move(ctx)),
      db_(db),
      hosting_(hosting),
      clock_(clock),
      rows_(rows),
      job_id_(job_id),
      input_(std::move(input)),
      program_(input_.source_dir) {}

void JobRun::Run() {
  log::Info("deploy pipeline started", {{"job", job_id_}, {"type", input_.deploy_type}});
  const Result<std::string> url = BuildAndDeploy();
  if (!url) {
    Advance(DeployStatus::kFailed,
            {{"error_msg", url.error().text()}, {"completed_at", db_.Now()}});
    return log::Error("deploy pipeline failed", {{"job", job_id_}, {"error", url.error()}});
  }
  // The site is already published at this point, so a failed check is only a warning and the job
  // still ends as a success.
  log::WarnIfFailed(Verify(*url), "deploy verify failed, but deployment completed",
                    {{"url", *url}});
  Advance(DeployStatus::kSuccess, {{"product_url", *url}, {"completed_at", db_.Now()}});
  log::Info("deploy pipeline completed successfully", {{"job", job_id_}, {"url", *url}});
}

Result<std::string> JobRun::BuildAndDeploy() {
  if (input_.build_dir.empty() && input_.deploy_type != DeployType::kStaticSite) {
    Advance(DeployStatus::kBuilding);
    // The result is held back until the log is stored, so that the output of a failed build
    // reaches the row as well.
    const Result<void> built = Build();
    AppendLog("build_log", build_log_);
    TRY(built);
  }
  return TRY(Deploy(), "deploy stage");
}

Result<void> JobRun::Build() {
  if (input_.deploy_type == DeployType::kGoBinary) return BuildProgram();
  if (input_.deploy_type == DeployType::kSPA) {
    TRY(RunBuildStep("npm install", "> npm install", kNpmProgram, {"install"}));
    return RunBuildStep("npm run build", "> npm run build", kNpmProgram, {"run", "build"});
  }
  // Types without a build step pass through here. An unknown type is refused later, in Publish.
  build_log_ = fmt::format("build stage skipped for deploy type: {}\n", input_.deploy_type);
  return {};
}

Result<void> JobRun::BuildProgram() {
  // Kept in a member because the program in it is needed until Publish has run. Setting it also
  // makes RunBuildStep add the directory to the build's mounts, so it must come before that call.
  program_dir_ = TRY(hosting_.NewStagingDir());
  TRY(hosting_.GiveToProject(input_.project_id, program_dir_->path), "go build");
  TRY(RunBuildStep("go build", "> go build -o output ./...", kGoProgram,
                   {"build", "-o", program_dir_->path, "./..."}));
  // Listed from the folder held, which the build could write.
  const os::Folder output = TRY(os::Folder::Hold(program_dir_->path), "go build");
  const std::vector<os::FileInfo> programs = TRY(output.List());
  // With a directory after -o, go build writes one executable for each main package that ./...
  // matches. A project with two commands yields two files, and nothing here could tell which one
  // to serve.
  if (programs.size() != 1) {
    return Errorf("go build: expected exactly one program, found {}", programs.size());
  }
  program_ = programs.front().path;
  return {};
}

Result<void> JobRun::RunBuildStep(std::string_view name, std::string_view header,
                                  std::string_view program, std::vector<std::string> arguments) {
  std::vector<confine::Mount> output;
  if (program_dir_) output.push_back({.source = program_dir_->path});
  const os::RunResult step = RunBuildTool(ctx_, hosting_.confinement(), input_.project_id, program,
                                          std::move(arguments), input_.source_dir, output);
  // Added before the outcome is looked at, so the log shows what a failing step printed, followed
  // by its error.
  build_log_ += fmt::format("{}\n{}\n", header, step.out.text);
  if (step.outcome) return {};
  build_log_ += fmt::format("{} failed: {}\n", name, step.outcome.error());
  return step.outcome.error().Wrap("{}", name);
}

Result<std::string> JobRun::Deploy() {
  Advance(DeployStatus::kDeploying);
  Result<std::string> url = Publish();
  std::string summary = fmt::format("deploy type: {}, source: {}, url: {}", input_.deploy_type,
                                    input_.source_dir, url.value_or(""));
  // The summary is stored for failures too, with an empty url and the error on a line of its own.
  if (!url) summary += fmt::format("\nerror: {}", url.error());
  AppendLog("deploy_log", summary);
  return url;
}

Result<std::string> JobRun::Publish() {
  // Binds by position, so the names must follow the field order of StartDeployInput.
  const auto& [project, type, source_dir, build_dir, port] = input_;
  if (type == DeployType::kStaticSite) return hosting_.DeployStaticSite(project, source_dir);
  if (type == DeployType::kSPA) return hosting_.DeploySPA(ctx_, project, source_dir, build_dir);
  if (type == DeployType::kGoBinary) return hosting_.DeployGoBinary(project, program_, port);
  return Errorf("unsupported deploy type: {}", type);
}

Result<void> JobRun::Verify(const std::string& url) {
  Advance(DeployStatus::kVerifying);
  for (int attempt = 1;; ++attempt) {
    // Waits before each probe, the first included, to give the program time to start. Three
    // failing probes thus take at least three seconds. An error from the sleep ends the check at
    // once.
    TRY(clock_.Sleep(ctx_, 1s));
    const Result<int> status = Probe(ctx_, url);
    if (status) {
      log::Info("deploy verification OK", {{"url", url}, {"status", *status}});
      return {};
    }
    if (attempt == kVerifyAttempts) {
      return status.error().Wrap("verify failed after {} retries", kVerifyAttempts);
    }
  }
}

void JobRun::Advance(std::string_view status, db::Assignments changes) const {
  changes.push_back({"status", status});
  // Leaves a job alone once it is rolled back. If that happens during verification, the final
  // update matches no row, and neither the success status nor product_url is written.
  log::WarnIfFailed(Row().Where("status <> ?", DeployStatus::kRolledBack).Update(changes),
                    "update deploy job failed", {{"job", job_id_}, {"status", status}});
}

void JobRun::AppendLog(const std::string& column, std::string_view text) const {
  const auto append = [&](const std::string& line) -> Result<void> {
    // The column name becomes part of the SQL text, so it must be a fixed name from this code; the
    // logged text is passed as a parameter. The database does the appending, so the stored log is
    // not read first.
    TRY(Row().Update({{column, db::Expr(column + " || ?", line)}}));
    return {};
  };
  const std::string project = std::to_string(input_.project_id);
  // The leading newline is weighed too: a text of 10 bytes counts as 11.
  const std::string line = fmt::format("\n{}", text);
  Result<void> kept = rows_.Keep(ctx_, project, line.size(), [&] { return append(line); });
  // Only a refusal is replaced by the note. Other errors, such as a failed update, go straight to
  // the warning at the end.
  if (!kept && kept.error().refusal() != nullptr) {
    // What fills a log is the output of the project's own programs; the short line in its place
    // is the engine's, kept however full the project is.
    const std::string note =
        fmt::format("\n{} not kept: {}", column, kept.error().refusal()->message);
    log::Warn("deploy job log not kept", {{"job", job_id_}, {"error", kept.error()}});
    kept = rows_.Unweighed(project, note.size(), [&] { return append(note); });
  }
  log::WarnIfFailed(kept, "append deploy job log failed", {{"job", job_id_}});
}

db::Query<model::DeployJob> JobRun::Row() const {
  return db_.From<model::DeployJob>(ctx_).WhereID(job_id_);
}

}  // namespace loom::corvane::deploy
