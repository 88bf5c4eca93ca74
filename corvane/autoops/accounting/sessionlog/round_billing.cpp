#include "corvane/autoops/accounting/sessionlog/round_billing.h"

#include <algorithm>
#include <set>

#include "base/log/log.h"
#include "base/os/path.h"
#include "corvane/autoops/accounting/log_ref.h"
#include "corvane/autoops/accounting/sessionlog/log_event.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::autoops {
namespace {

using model::TokenBillingRecord;

// Bounds the memory that billing a log takes.
constexpr size_t kLinesPerBatch = 500;

// The next lines that report usage; none at the end of the log or of what can be read of it.
std::vector<BilledUsage> NextUsages(LogReader& reader, const llm::Payer& payer,
                                    std::string_view path) {
  constexpr std::string_view kPartialScan = "scan kestrix session log failed (partial)";
  std::vector<BilledUsage> usages;
  while (usages.size() < kLinesPerBatch) {
    const auto next = reader.Next();
    if (!log::WarnIfFailed(next, kPartialScan, {{"path", path}}) || !*next) break;
    const LogLine& line = **next;
    if (line.too_long) log::Warn(kPartialScan, {{"path", path}, {"line_no", line.number}});

    const auto events = ParseJsonlLine(line, {}, /*max_chars=*/1, Time());
    if (events.empty() || !events.back().usage) continue;
    usages.push_back(
        {payer, *events.back().usage, fmt::format("{}:{}", os::BaseName(path), line.number)});
  }
  return usages;
}

bool IsZero(const TokenCounts& tokens) {
  return tokens.input == 0 && tokens.output == 0 && tokens.cache_read == 0 &&
         tokens.cache_creation == 0;
}

// Inserts those of one project's rows whose log reference has none yet.
Result<void> InsertUnbilled(const db::Database& db, const Context& ctx,
                            std::vector<TokenBillingRecord> rows) {
  if (rows.empty()) return {};
  std::vector<std::string> refs;
  for (const auto& row : rows) refs.push_back(row.log_ref);
  const auto found = TRY(db.From<TokenBillingRecord>(ctx)
                             .Where("project_id = ? AND log_ref IN ?", rows[0].project_id, refs)
                             .Pluck<std::string>("log_ref"),
                         "query existing billing log_refs");
  const std::set<std::string> billed(found.begin(), found.end());
  std::erase_if(rows, [&](const auto& row) { return billed.contains(row.log_ref); });
  return rows.empty() ? Result<void>() : db.CreateAll(ctx, rows);
}

}  // namespace

Result<void> RoundBilling::RecordLoopRoundUsage(const Context& ctx, const llm::Payer& payer,
                                                const LoopRoundTraces& traces) {
  if (payer.project_id.empty()) return {};
  const Context lasting = ctx.Detached();
  const bool measured =
      !traces.session_log.empty() &&
      TRY(RecordFromSessionLog(lasting, payer, traces.session_log), "record loop usage from jsonl");
  if (!measured) TRY(RecordEstimatedRound(lasting, payer, traces), "record estimated round usage");
  return {};
}

Result<void> RoundBilling::RecordAgentRoundUsage(const Context& ctx, const llm::Payer& payer,
                                                 TokenCounts tokens) {
  if (payer.project_id.empty()) return {};
  const std::string ref = RoundScopedRef("round", payer.round_id, payer.task_id);
  if (billing_.RefuseNegativeTokenUsage("RecordAgentRoundUsage", {payer, tokens, ref})) {
    return Errorf(
        kErrNegativeTokenUsage,
        "leg=RecordAgentRoundUsage project={} round={} log_ref={} in={} out={} cache_read={}",
        payer.project_id, payer.round_id, ref, tokens.input, tokens.output, tokens.cache_read);
  }
  if (tokens.input == 0 && tokens.output == 0) return {};

  if (tokens.input > 0) {
    tokens.cache_read = std::min(tokens.cache_read, tokens.input);
    tokens.input -= tokens.cache_read;
  }
  const auto row = TRY(RecordOnce(ctx.Detached(), "agent round", {payer, tokens, ref}));
  if (!row) return {};
  log::Info("agent round billed with real usage", {{"project_id", payer.project_id},
                                                   {"round_id", payer.round_id},
                                                   {"log_ref", ref},
                                                   {"cost", row->cost}});
  return {};
}

Result<bool> RoundBilling::RecordFromSessionLog(const Context& ctx, const llm::Payer& payer,
                                                std::string_view path) {
  auto reader = LogReader::Open(path);
  if (!reader) {
    log::Debug("open kestrix session log failed", {{"path", path}, {"error", reader.error()}});
    return false;
  }
  auto usages = NextUsages(*reader, payer, path);
  if (usages.empty()) return false;

  bool accepted = false;
  bool refused = false;
  TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    for (; !usages.empty(); usages = NextUsages(*reader, payer, path)) {
      std::vector<TokenBillingRecord> rows;
      for (const BilledUsage& usage : usages) {
        if (billing_.RefuseNegativeTokenUsage("RecordFromLogEvents", usage)) {
          refused = true;
        } else if (!IsZero(usage.tokens)) {
          accepted = true;
          rows.push_back(billing_.NewBillingRecord(usage));
        }
      }
      TRY(InsertUnbilled(tx, ctx, std::move(rows)));
    }
    return {};
  }));
  if (refused && !accepted) TRY(RecordUnmeteredRound(ctx, payer));
  return true;
}

// An estimate is never negative, so it needs no guard.
Result<void> RoundBilling::RecordEstimatedRound(const Context& ctx, const llm::Payer& payer,
                                                const LoopRoundTraces& traces) {
  const TokenCounts tokens{.input = llm::EstimateTokens(traces.prompt),
                           .output = llm::EstimateTokens(traces.output)};
  if (IsZero(tokens)) return RecordUnmeteredRound(ctx, payer);

  const std::string ref = EstimatedRoundRef(payer.round_id, traces.session_log, payer.task_id);
  const auto row = TRY(RecordOnce(ctx, "estimated", {payer, tokens, ref}));
  if (!row) return {};
  log::Warn(
      "round billed with ESTIMATED tokens (est=true)：会话日志缺失或无 usage 行，"
      "金额为按文本长度估算的下限值，真实消耗可高 1~2 个数量级（ISSUE-W4-04）",
      {{"project_id", payer.project_id},
       {"task_id", payer.task_id},
       {"role_id", payer.role_id},
       {"round_id", payer.round_id},
       {"log_ref", ref},
       {"caliber", "estimated"},
       {"est", true},
       {"cost", row->cost},
       {"session_log", traces.session_log}});
  return {};
}

Result<void> RoundBilling::RecordUnmeteredRound(const Context& ctx, const llm::Payer& payer) {
  const std::string ref = RoundScopedRef("unmetered:round", payer.round_id, payer.task_id);
  if (!TRY(RecordOnce(ctx, "unmetered", {.payer = payer, .log_ref = ref}))) return {};
  log::Warn("unmetered_round: 本轮无会话日志且无可估算文本，已记 0 元漏计留痕待人工核",
            {{"project_id", payer.project_id},
             {"task_id", payer.task_id},
             {"round_id", payer.round_id},
             {"log_ref", ref}});
  return {};
}

Result<std::optional<TokenBillingRecord>> RoundBilling::RecordOnce(const Context& ctx,
                                                                   std::string_view kind,
                                                                   const BilledUsage& usage) {
  const auto same = db_.From<TokenBillingRecord>(ctx).Where("project_id = ? AND log_ref = ?",
                                                            usage.payer.project_id, usage.log_ref);
  if (TRY(same.Exists(), "query existing {} record", kind)) return std::nullopt;
  TokenBillingRecord row = billing_.NewBillingRecord(usage);
  TRY(db_.Create(ctx, row), "create {} billing record", kind);
  return row;
}

}  // namespace loom::corvane::autoops
