#include "corvane/autoops/accounting/sessionlog/round_billing.h"

#include <algorithm>
#include <set>

#include "base/log/log.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "corvane/autoops/accounting/log_ref.h"
#include "corvane/autoops/accounting/sessionlog/log_event.h"
#include "corvane/llm/tokens.h"

namespace loom::corvane::autoops {
namespace {

using model::RoundLogCursor;
using model::TaskLogBinding;
using model::TokenBillingRecord;
using model::UnbilledRound;

// Bounds what one transaction of a log's billing writes, and so how long it holds the project's
// bills and how long a stop waits for it: so many lines with usage, so many lines in all, or lines
// of so many bytes.
constexpr size_t kUsagesPerChunk = 500;
constexpr int64_t kLinesPerChunk = 20'000;
constexpr int64_t kBytesPerChunk = int64_t{8} << 20;
// Billings of a round that a log may fail to open on, where the failure may pass, before the log is
// taken for one that cannot be opened.
constexpr int64_t kOpenTries = 3;
// By how much the time of a file's change may lag the clock that marked the round's start.
constexpr Duration kFileTimeSlack = 2s;

// The next lines of a log, up to a chunk's worth, from where `cursor` stands.
struct Chunk {
  std::vector<BilledUsage> usages;
  // Past the last line that was read whole, which a last line still being written is not.
  int64_t offset = 0;
  int64_t lines = 0;
  bool at_end = false;  // Of the log, or of what can be read of it.
};

Chunk NextChunk(LogReader& reader, const RoundLogCursor& cursor, const llm::Payer& payer,
                std::string_view path) {
  constexpr std::string_view kPartialScan = "scan kestrix session log failed (partial)";
  Chunk chunk{.offset = cursor.billed_offset, .lines = cursor.billed_lines};
  for (int64_t read = 0; chunk.usages.size() < kUsagesPerChunk && read < kLinesPerChunk &&
                         chunk.offset - cursor.billed_offset < kBytesPerChunk;
       ++read) {
    const auto next = reader.Next();
    if (!log::WarnIfFailed(next, kPartialScan, {{"path", path}}) || !*next) {
      chunk.at_end = true;
      break;
    }
    const LogLine& line = **next;
    if (line.too_long) log::Warn(kPartialScan, {{"path", path}, {"line_no", line.number}});
    if (line.terminated) {
      chunk.offset = line.end;
      chunk.lines = line.number;
    }

    const auto events = ParseJsonlLine(line, {}, /*max_chars=*/1, Time());
    if (!events.empty() && events.back().usage) {
      chunk.usages.push_back(
          {payer, *events.back().usage, fmt::format("{}:{}", os::BaseName(path), line.number)});
    }
    // A line that is still being written ends the reading: what is added to it later would be
    // read as a line of its own, and every line after it under the number of the next.
    if (!line.terminated) {
      chunk.at_end = true;
      break;
    }
  }
  return chunk;
}

// A billing failed for it, and the round is kept to be tried again.
inline constexpr Sentinel kErrLogMayOpenLater{"session log may open on a later try"};

// A context that ends with `ctx` and also with `stop`, for as long as it lives.
class EitherEnd {
 public:
  EitherEnd(const Context& ctx, const Context& stop)
      : canceller_(ctx), stop_(stop.OnDone([this] { canceller_.Cancel(); })) {}
  EitherEnd(const EitherEnd&) = delete;
  EitherEnd& operator=(const EitherEnd&) = delete;

  const Context& context() const { return canceller_.context(); }

 private:
  const Canceller canceller_;
  const Subscription stop_;
};

bool IsZero(const TokenCounts& tokens) {
  return tokens.input == 0 && tokens.output == 0 && tokens.cache_read == 0 &&
         tokens.cache_creation == 0;
}

// Keeps the project's other billers, also those of another engine on the same database, out until
// `tx` ends: each looks for the rows that it is about to write.
Result<void> LockProjectBills(const db::Database& tx, const Context& ctx,
                              std::string_view project_id) {
  return tx.AdvisoryLock(ctx, fmt::format("round_billing:{}", project_id));
}

db::Query<UnbilledRound> Expected(const db::Database& db, const Context& ctx, uint64_t round_id) {
  return db.From<UnbilledRound>(ctx).Where("round_id = ?", round_id);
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

LoopRoundTraces LoopRoundTraces::Of(std::string_view session_log, std::string_view prompt,
                                    std::string_view output) {
  return {std::string(session_log), llm::EstimateTokens(prompt), llm::EstimateTokens(output)};
}

Result<void> RoundBilling::ExpectRound(const Context& ctx, const llm::Payer& payer,
                                       const agent::SessionLogPlace& place) {
  if (payer.project_id.empty()) return {};
  if (payer.round_id == 0) return Error("expect round billing: the round has no record");
  UnbilledRound round{.project_id = payer.project_id,
                      .round_id = payer.round_id,
                      .task_id = payer.task_id,
                      .role_id = payer.role_id,
                      .session_dir = place.projects_dir,
                      .session_bucket = place.bucket,
                      .started_at = place.since};
  if (TRY(db_.CreateIfAbsent(ctx, round, {"round_id"}), "expect round billing")) return {};
  // An earlier run of the round is not billed yet: both runs' logs are, from its start on.
  TRY(Expected(db_, ctx, payer.round_id)
          .Update({{"ended", false},
                   {"session_dir", place.projects_dir},
                   {"session_bucket", place.bucket}}),
      "expect round billing");
  return {};
}

Result<void> RoundBilling::RecordLoopRoundUsage(const Context& ctx, const llm::Payer& payer,
                                                const LoopRoundTraces& traces) {
  if (payer.project_id.empty()) return {};
  const Context lasting = ctx.Detached();
  // Without them, a second try bills the logs bound to the round.
  log::WarnIfFailed(Expected(db_, lasting, payer.round_id)
                        .Update({{"ended", true},
                                 {"session_log", traces.session_log},
                                 {"estimated_input", traces.estimated_input},
                                 {"estimated_output", traces.estimated_output}}),
                    "keep round billing traces failed",
                    {{"project_id", payer.project_id}, {"round_id", payer.round_id}});
  const auto recorded = RecordTraces(ctx.EndingWith(stopping_.context()), payer, traces, 0);
  if (!recorded) {
    NoteFailedOpen(lasting, payer.round_id, recorded.error());
    return recorded.error();
  }
  Settled(lasting, payer.round_id);
  return {};
}

void RoundBilling::BillOutstanding(const Context& ctx, std::string_view project_id,
                                   const std::vector<uint64_t>& ended) {
  BillExpected(ctx,
               db_.From<UnbilledRound>(ctx)
                   .WhereIf(!project_id.empty(), "project_id = ?", project_id)
                   .Where("(round_id NOT IN (SELECT id FROM auto_ops_rounds WHERE status = ?)"
                          " OR round_id IN ?)",
                          model::RoundStatus::kRunning, ended),
               project_id);
}

void RoundBilling::BillEnded(const Context& ctx, const std::vector<uint64_t>& round_ids) {
  if (round_ids.empty()) return;
  BillExpected(ctx, db_.From<UnbilledRound>(ctx).Where("round_id IN ?", round_ids), "");
}

void RoundBilling::BillExpected(const Context& caller, const db::Query<UnbilledRound>& due,
                                std::string_view project_id) {
  const EitherEnd until_stopped(caller, stopping_.context());
  const Context& ctx = until_stopped.context();
  // Those of another engine on the database, whose logs lie where only it reads them, are its own
  // to bill.
  const auto rounds =
      due.Where("COALESCE(session_dir, '') IN ('', ?)", projects_dir_).Order("id").Find();
  if (!log::WarnIfFailed(rounds, "load unbilled rounds failed", {{"project_id", project_id}})) {
    return;
  }
  for (const UnbilledRound& round : *rounds) {
    if (ctx.Done()) return;
    const log::Fields fields = {{"project_id", round.project_id}, {"round_id", round.round_id}};
    const auto billed = BillOutstandingRound(ctx, round);
    if (log::WarnIfFailed(billed, "bill outstanding round failed, kept for the next try", fields)) {
      log::Info("outstanding round billed", fields);
    } else {
      NoteFailedOpen(caller.Detached(), round.round_id, billed.error());
    }
  }
}

Result<void> RoundBilling::BillOutstandingRound(const Context& ctx, const UnbilledRound& round) {
  const llm::Payer payer{round.project_id, round.task_id, round.role_id, round.round_id};
  if (round.ended) {
    TRY(RecordTraces(ctx, payer, {round.session_log, round.estimated_input, round.estimated_output},
                     round.failed_opens));
  } else {
    bool measured = false;
    for (const std::string& path : TRY(LogsOf(ctx, round))) {
      measured = TRY(RecordFromSessionLog(ctx, payer, path, round.failed_opens),
                     "record loop usage from jsonl") ||
                 measured;
    }
    if (!measured) TRY(RecordUnmeteredRound(ctx, payer));
  }
  Settled(ctx, round.round_id);
  return {};
}

Result<std::set<std::string>> RoundBilling::LogsOf(const Context& ctx,
                                                   const UnbilledRound& round) const {
  auto bound = TRY(db_.From<TaskLogBinding>(ctx)
                       .Where("round_id = ?", round.round_id)
                       .Pluck<std::string>("source_path"),
                   "load logs bound to round {}", round.round_id);
  bound.push_back(round.session_log);  // Of an earlier run that ended.
  std::erase_if(bound, [](const std::string& path) { return path.empty(); });
  std::set<std::string> logs(bound.begin(), bound.end());
  if (!round.session_dir.empty()) {
    const agent::SessionLogPlace place{round.session_dir, round.session_bucket, round.started_at};
    for (const auto& file : TRY(agent::SessionLogsSince(place, kFileTimeSlack),
                                "find the logs of round {}", round.round_id)) {
      logs.insert(file.path);
    }
  }
  return logs;
}

Result<void> RoundBilling::RecordTraces(const Context& ctx, const llm::Payer& payer,
                                        const LoopRoundTraces& traces, int64_t failed_opens) {
  const bool measured = !traces.session_log.empty() &&
                        TRY(RecordFromSessionLog(ctx, payer, traces.session_log, failed_opens),
                            "record loop usage from jsonl");
  if (!measured) TRY(RecordEstimatedRound(ctx, payer, traces), "record estimated round usage");
  return {};
}

void RoundBilling::Settled(const Context& ctx, uint64_t round_id) const {
  if (round_id == 0) return;
  // The cursors first: a round that is billed again without them reads its logs from the start.
  log::WarnIfFailed(
      db_.Transaction(ctx,
                      [&](const db::Database& tx) -> Result<void> {
                        TRY(tx.From<RoundLogCursor>(ctx).Where("round_id = ?", round_id).Delete());
                        TRY(Expected(tx, ctx, round_id).Delete());
                        if (when_billed_) TRY(when_billed_(tx, ctx, round_id));
                        return {};
                      }),
      "forget billed round failed", {{"round_id", round_id}});
}

void RoundBilling::NoteFailedOpen(const Context& ctx, uint64_t round_id, const Error& error) const {
  if (round_id == 0 || !error.Is(kErrLogMayOpenLater)) return;
  log::WarnIfFailed(
      Expected(db_, ctx, round_id).Update({{"failed_opens", db::Expr("failed_opens + 1")}}),
      "count failed session log open failed", {{"round_id", round_id}});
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
                                                std::string_view path, int64_t failed_opens) {
  auto reader = LogReader::Open(projects_dir_, path);
  if (!reader) {
    // What cannot be opened is not read, and the round is billed without it: a link in a log's
    // place, or on its way, or what is not a file, was left there by a program of the project, as
    // may be a log it has made unreadable, and either may stay so for ever. Only a failure that
    // may pass is tried again, a few times.
    const Error& error = reader.error();
    if (error.Is(os::kErrMayPass) && failed_opens + 1 < kOpenTries) {
      return Error(kErrLogMayOpenLater).Reword(error.text());
    }
    log::Debug("open kestrix session log failed", {{"path", path}, {"error", error}});
    // What an earlier try billed of it stands for the log, which was partly readable: no
    // estimate of the whole round is added to it.
    if (payer.round_id == 0) return false;
    const auto billed = TRY(db_.From<RoundLogCursor>(ctx)
                                .Where("round_id = ? AND session_log = ?", payer.round_id, path)
                                .FirstOrNone());
    if (!billed) return false;
    if (billed->refused && !billed->accepted) TRY(RecordUnmeteredRound(ctx, payer));
    return billed->usage_seen;
  }

  // Chunk by chunk, each with how far it got, so that no transaction is long, and a stop or a
  // failure keeps what was billed and the next try goes on from there. Another biller of the
  // round, in this engine or another, moves the cursor too: each chunk reads on from where it
  // stands.
  RoundLogCursor cursor{.round_id = payer.round_id, .session_log = std::string(path)};
  const bool kept = payer.round_id != 0;
  bool written = false;
  bool billed_elsewhere = false;
  for (bool at_end = false; !at_end;) {
    TRY(ctx.Check());
    cursor = TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<RoundLogCursor> {
      TRY(LockProjectBills(tx, ctx, payer.project_id));
      RoundLogCursor next = cursor;
      if (kept) {
        const auto stored = TRY(tx.From<RoundLogCursor>(ctx)
                                    .Where("round_id = ? AND session_log = ?", payer.round_id, path)
                                    .FirstOrNone());
        if (stored) {
          next = *stored;
        } else if (written) {
          // Another biller has billed the round and forgotten it, by what it read of the whole
          // log: what this one read of a part of it is no ground for an estimate or a trace.
          at_end = billed_elsewhere = true;
          return next;
        }
      }
      if (next.billed_offset != cursor.billed_offset) {
        // A log that is shorter than what was billed of it is another by now: it is read from
        // its start, and its lines that were billed are not billed again.
        if (next.billed_offset > TRY(reader->Size())) next.billed_offset = next.billed_lines = 0;
        reader = TRY(LogReader::Open(projects_dir_, path));
        TRY(reader->StartAt(next.billed_offset, next.billed_lines));
      }

      Chunk chunk = NextChunk(*reader, next, payer, path);
      std::vector<TokenBillingRecord> rows;
      for (const BilledUsage& usage : chunk.usages) {
        next.usage_seen = true;
        if (billing_.RefuseNegativeTokenUsage("RecordFromLogEvents", usage)) {
          next.refused = true;
        } else if (!IsZero(usage.tokens)) {
          next.accepted = true;
          rows.push_back(billing_.NewBillingRecord(usage));
        }
      }
      TRY(InsertUnbilled(tx, ctx, std::move(rows)));
      next.billed_offset = chunk.offset;
      next.billed_lines = chunk.lines;
      at_end = chunk.at_end;
      if (kept) {
        TRY(tx.Upsert(ctx, next, {"round_id", "session_log"},
                      {db::Excluded("billed_offset"), db::Excluded("billed_lines"),
                       db::Excluded("usage_seen"), db::Excluded("accepted"),
                       db::Excluded("refused"), db::Excluded("updated_at")}));
      }
      return next;
    }));
    written = true;
  }
  if (billed_elsewhere) return true;
  if (cursor.refused && !cursor.accepted) TRY(RecordUnmeteredRound(ctx, payer));
  return cursor.usage_seen;
}

// An estimate is never negative, so it needs no guard.
Result<void> RoundBilling::RecordEstimatedRound(const Context& ctx, const llm::Payer& payer,
                                                const LoopRoundTraces& traces) {
  const TokenCounts tokens{.input = traces.estimated_input, .output = traces.estimated_output};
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
  return db_.Transaction(
      ctx, [&](const db::Database& tx) -> Result<std::optional<TokenBillingRecord>> {
        TRY(LockProjectBills(tx, ctx, usage.payer.project_id));
        const auto same = tx.From<TokenBillingRecord>(ctx).Where(
            "project_id = ? AND log_ref = ?", usage.payer.project_id, usage.log_ref);
        if (TRY(same.Exists(), "query existing {} record", kind)) return std::nullopt;
        TokenBillingRecord row = billing_.NewBillingRecord(usage);
        TRY(tx.Create(ctx, row), "create {} billing record", kind);
        return row;
      });
}

}  // namespace loom::corvane::autoops
