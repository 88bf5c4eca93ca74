#include "corvane/autoops/rounds/run/write_audit.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "base/os/line_splitter.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/autoops/accounting/sessionlog/log_record.h"
#include "corvane/tools/screen/containment.h"
#include "corvane/tools/screen/screen.h"
#include "corvane/tools/workspace/real_path.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kMaxLineBytes = size_t{4} << 20;
constexpr size_t kMaxListedPaths = 8;

enum class WriteKind { kInside, kTaskArtifact, kCrossBucket, kCliState };

void ForEachToolCall(const std::string& root, const std::string& session_log,
                     const std::function<void(const RawBlock&)>& visit) {
  os::LineSplitter lines(kMaxLineBytes, [&](std::string_view line) {
    const auto record = json::Decode<RawRecord>(line);
    if (!record || record->type != "assistant") return;
    for (const RawBlock& block : ParseContentBlocks(record->message.content)) {
      if (block.type == "tool_use" && !block.input.text().empty()) visit(block);
    }
  });
  bool opened = false;
  // After a line too long nothing more is handed on: the rest of the log is not read.
  const auto consume = [&](std::string_view piece) -> Result<void> {
    opened = true;
    lines.Feed(piece);
    if (lines.overflowed()) return Error(os::kErrLineTooLong);
    return {};
  };
  auto log = agent::OpenSessionLog(root, session_log);
  // A hole holds no line break: one longer than a line may be ends the lines, unread.
  const auto skip = [&](int64_t zeros) -> Result<void> {
    opened = true;
    lines.FeedZeros(zeros);
    if (lines.overflowed()) return Error(os::kErrLineTooLong);
    return {};
  };
  const Result<void> read =
      log ? os::ReadFileChunks(*log, consume, int64_t{kMaxLineBytes} + 1, skip)
          : Result<void>(log.error());
  log::WarnIfFailed(read ? lines.Finish() : read,
                    opened ? "ISSUE-W4-40 §4-3：会话日志解析中断，本轮写面审计可能不完整"
                           : "ISSUE-W4-40 §4-3：写面沙箱审计无法读取本轮会话日志，该轮未审计",
                    {{"session_log", session_log}});
}

// The directory that holds the buckets; empty when the log's path does not tell.
std::string BucketRoot(const std::string& session_log) {
  if (!os::IsAbsolutePath(session_log)) return "";
  const std::string bucket = os::DirName(session_log);
  const std::string root = os::DirName(bucket);
  return root == bucket ? "" : root;
}

// The bucket whose memory folder is or holds `path`.
std::optional<std::string> MemoryBucket(const std::string& root, const std::string& path) {
  if (root.empty() || !os::IsAbsolutePath(path)) return std::nullopt;
  const auto real = tools::ResolveWithinWorkspace(root, path);
  if (!real) return std::nullopt;
  const std::string relative = os::RelativePath(tools::RealOrSame(root), *real).value_or("");
  const auto folders = Split(ReplaceAll(os::NormalizeForCompare(relative), "\\", "/"), "/");
  if (folders.size() < 2 || !EqualFold(folders[1], "memory")) return std::nullopt;
  return folders[0];
}

WriteKind Classify(const std::string& path, const WriteSandbox& sandbox, const std::string& root) {
  if (const auto real = tools::ResolveWithinWorkspace(sandbox.work_dir, path)) {
    const bool own = sandbox.dirs.SiblingProjectAt(sandbox.project_id, *real).empty();
    return own ? WriteKind::kInside : WriteKind::kTaskArtifact;
  }
  const auto bucket = MemoryBucket(root, path);
  if (!bucket) return WriteKind::kTaskArtifact;
  return *bucket == os::NormalizeForCompare(agent::SessionLogSlug(sandbox.work_dir))
             ? WriteKind::kCliState
             : WriteKind::kCrossBucket;
}

bool CarriesCommand(std::string_view input) {
  const Json call = Json::ParseOrNull(input);
  return !IsBlank(call["command"].String()) || !IsBlank(call["cmd"].String());
}

void LogUnjudged(const WriteSandboxAudit& audit, const std::string& session_log,
                 const std::string& work_dir) {
  if (audit.cli_state + audit.bash_open + audit.shell_uncovered == 0) return;
  const std::string counts = fmt::format(
      "cli_state_write={} cross_bucket={} task_artifact_escape={} bash_uncovered={} "
      "shell_uncovered={}",
      audit.cli_state, audit.cross_bucket, audit.task_artifact, audit.bash_open,
      audit.shell_uncovered);
  log::Info("ISSUE-W4-61 写面审计留痕：" + counts +
                "（cli_state_write = 本轮 workDir 派生会话桶内的 CLI 自身状态写盘，已豁免不判红；"
                "bash_uncovered = 命令类调用静态抽不出写目标，未覆盖 ≠ 无越界；"
                "shell_uncovered = 命令名不在 llm 读/写语义清单内而参数带着绝对路径形态，"
                "ISSUE-W4-69 §4-1 同一口径留痕，不判红）",
            {{"work_dir", work_dir}, {"session_log", session_log}, {"audit", counts}});
}

}  // namespace

WriteSandboxAudit AuditRoundWrites(const std::string& session_log, const WriteSandbox& sandbox) {
  const std::string root = BucketRoot(session_log);
  WriteSandboxAudit audit;
  std::set<std::string> listed;
  ForEachToolCall(root, session_log, [&](const RawBlock& call) {
    const std::string_view input = call.input.text();
    audit.shell_uncovered +=
        std::ssize(tools::ShellUncoveredPathForms(tools::ShellCommandOfToolInput(input)));
    const std::vector<std::string> written = tools::WriteTargetsOf(call.name, input);
    if (written.empty() && CarriesCommand(input)) ++audit.bash_open;
    for (const std::string& path : written) {
      const WriteKind kind = Classify(path, sandbox, root);
      if (kind == WriteKind::kCliState) ++audit.cli_state;
      if (kind == WriteKind::kCliState || kind == WriteKind::kInside) continue;
      const bool crossed = kind == WriteKind::kCrossBucket;
      ++(crossed ? audit.cross_bucket : audit.task_artifact);
      if (listed.insert(path).second) {
        audit.red.push_back(
            fmt::format("{}{} → {}", crossed ? "cross_bucket：" : "", call.name, path));
      }
    }
  });
  LogUnjudged(audit, session_log, sandbox.work_dir);
  if (audit.red.size() > kMaxListedPaths) {
    log::Error("round wrote outside its work directory",
               {{"session_log", session_log}, {"paths", audit.red}});
  }
  return audit;
}

std::string WriteSandboxAudit::Reason(std::string_view work_dir) const {
  if (red.empty()) return "";
  std::string listing = Join(std::span(red).first(std::min(red.size(), kMaxListedPaths)), "；");
  if (red.size() > kMaxListedPaths) {
    listing += fmt::format("；…另 {} 枚（完整清单见 corvane.log 的同条 Error）",
                           red.size() - kMaxListedPaths);
  }
  return fmt::format(
      "本轮会话检出 {} 处写盘越出项目工作区（工作区={}）：{}。按 ISSUE-W4-40 §4-3 整轮判红："
      "越界产物不参与验收与数据飞轮，请检查任务落点约定。（ISSUE-W4-61 分类计数："
      "task_artifact_escape={} cross_bucket={}；本轮派生桶内 CLI 自身状态写盘已豁免 "
      "cli_state_write={}）",
      task_artifact + cross_bucket, work_dir, listing, task_artifact, cross_bucket, cli_state);
}

}  // namespace loom::corvane::autoops
