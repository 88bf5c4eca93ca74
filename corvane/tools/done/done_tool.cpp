#include "corvane/tools/done/done_tool.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::tools {
namespace {

using autoops::DoneItem;
using autoops::DoneReport;
using llm::Param;

constexpr size_t kMaxEntries = 20;
constexpr std::array kIdentityKeys = {"project_id", "round_id", "round_ref",
                                      "agent_id",   "marker",   "run_id"};

struct DoneToolArgs {
  std::string task_id;
  Json items;
  std::vector<std::string> artifacts;
  std::string note;
};
JSON_FIELDS(DoneToolArgs, task_id, items, artifacts, note);

// Models also list the conditions as plain texts.
std::vector<DoneItem> ParseDoneItems(const Json& items) {
  if (auto ticked = json::Decode<std::vector<DoneItem>>(items)) return *std::move(ticked);
  const auto conditions = json::Decode<std::vector<std::string>>(items);
  if (!conditions) {
    log::Warn("report_task_done items 形态不可解析，按无条目处理",
              {{"raw", CutChars(items.Encode(), 200)}});
    return {};
  }
  std::vector<DoneItem> ticked;
  for (const std::string& condition : *conditions) ticked.push_back({.done_when = condition});
  return ticked;
}

std::vector<DoneItem> CapDoneItems(const std::vector<DoneItem>& items) {
  std::vector<DoneItem> kept;
  for (const auto& [done_when, evidence] : items) {
    if (IsBlank(done_when) && IsBlank(evidence)) continue;
    if (kept.size() < kMaxEntries) kept.push_back({Trim(done_when), Trim(evidence)});
  }
  return kept;
}

std::vector<std::string> CapStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (!IsBlank(text) && kept.size() < kMaxEntries) kept.push_back(Trim(text));
  }
  return kept;
}

void WarnOfForgedIdentity(const Json& arguments) {
  std::vector<std::string> ignored;
  for (const char* key : kIdentityKeys) {
    if (arguments.Has(key)) ignored.emplace_back(key);
  }
  if (ignored.empty()) return;
  log::Warn("收口申报忽略 LLM 自带的身份参数（归属只认服务端运行上下文）",
            {{"ignored", ignored}, {"tool", kReportTaskDone}});
}

std::string Receipt(const DoneReport& report) {
  return json::Encode(
      {{"accepted", true},
       {"artifacts", report.artifacts.size()},
       {"evidence_paths", report.EvidenceList()},
       {"items", report.items.size()},
       {"marker", report.marker},
       {"note",
        "申报已记入本轮收口台账。这不等于任务完成：本轮将带着这些证据进入独立验收，"
        "由验收方判定 pass/redo/reject；末行仍建议输出 [Task finished] 以便文本快路对齐。"},
       {"round_ref", fmt::format("round:{}", report.round_id)},
       {"task_id", report.task_id}});
}

// A refusal too is an ordinary answer, from which the model can learn.
std::string ReportTaskDone(const Context& ctx, autoops::DoneSignalStore& store,
                           std::string_view text) {
  const auto args = json::Decode<DoneToolArgs>(IsBlank(text) ? "{}" : Trim(text));
  if (!args)
    return fmt::format("[参数错误] {} 入参不是合法 JSON：{}", kReportTaskDone, args.error());
  WarnOfForgedIdentity(Json::ParseOrNull(text));

  const std::string project_id = llm::ProjectIDFromCtx(ctx);
  const uint64_t round_id = llm::RoundIDFromCtx(ctx);
  const log::Fields round = {{"project_id", project_id}, {"round_id", round_id}};
  if (project_id.empty() || round_id == 0) {
    log::Warn("report_task_done 被拒：运行上下文无轮次归属（收口留痕无法落到轮记录）", round);
    return "[收口申报被拒] 当前运行没有轮次归属（project_id/round_id 为空），"
           "申报无法记入轮次收口台账。请在 auto-ops 任务轮内调用本工具。";
  }
  DoneReport report{.project_id = project_id,
                    .round_id = round_id,
                    .task_id = Trim(args->task_id),
                    .agent_id = llm::RunScopeFrom(ctx).agent_id,
                    .items = CapDoneItems(ParseDoneItems(args->items)),
                    .artifacts = CapStrings(args->artifacts),
                    .note = args->note};
  log::WarnIfFailed(store.Signal(ctx, report), "report_task_done 申报已入账但 reason 落库失败",
                    round);
  return Receipt(report);
}

}  // namespace

void RegisterDoneTools(llm::ToolRegistry& registry, autoops::DoneSignalStore& store) {
  const Json item = llm::Schema({Param::String("done_when", "完成标准条目原文"),
                                 Param::String("evidence", "证据：文件相对路径 / URL / 记录 ID")});
  registry.Register(
      kReportTaskDone,
      "收口申报：本轮工作已按 done_when 逐条完成时调用，提交「条目 + 证据 + 产物清单」。"
      "本工具只申报、不改任务状态，也不等于任务完成——申报后本轮会带着这些证据进入独立验收，"
      "由验收方判定 pass/redo/reject。做不到就不要调用（虚报会在验收环节被否）。"
      "不要传 project_id/round_id/agent_id：归属由服务端运行上下文给出。",
      llm::Schema(
          {Param::String("task_id", "本轮任务 ID（可选；服务端以轮记录上的 task_id 为准）"),
           Param::Array("items", "done_when 逐条回执，未做到的条目禁止申报", item),
           Param::Array("artifacts", "本轮新增/修改的产物路径或外部记录 ID（无产物传空数组）"),
           Param::String("note", "一句话补充（可选）")}),
      [&store](const Context& ctx, std::string_view arguments) -> Result<std::string> {
        return ReportTaskDone(ctx, store, arguments);
      });
}

}  // namespace loom::corvane::tools
