/*
 * Rewrites stored values in two columns, each by its own function. Both first make sure that table
 * and column exist, then count the rows to change, change them, and log a warning if the two
 * numbers differ. Rows already in the new form aren't matched, so another run finds nothing to do.
 * A failing statement returns its error to the caller, who decides whether it matters.
 */
#include "corvane/migrate/legacy_values.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/text.h"
#include "base/db/postgres/catalog.h"
#include "base/json/json.h"
#include "base/log/log.h"

namespace loom::corvane::migrate {
namespace {

struct ColumnName {
  std::string_view table;
  std::string_view column;
};

constexpr ColumnName kAssignedAgents = {"events", "assigned_agents"};
constexpr ColumnName kGuardPauseReason = {"auto_ops_meta", "guard_pause_reason"};

// One distinct JSON string in the column.
struct LegacyScalar {
  // The string's content without its JSON quotes.
  std::string text;
  int64_t rows = 0;
};
JSON_FIELDS(LegacyScalar, text, rows);

// The column's state before the change, taken in one query for the decision and the log.
struct ReasonCensus {
  int64_t null_rows = 0;
  int64_t paused_null = 0;
  int64_t text_rows = 0;
  std::string column_default;
};
JSON_FIELDS(ReasonCensus, null_rows, paused_null, text_rows, column_default);

Result<bool> Exists(const Context& ctx, const db::Database& db, const ColumnName& name) {
  // The table is asked for first, so a new database ends here without a look at its columns.
  if (!db::HasTable(ctx, db, name.table)) return false;
  return db::PgColumnExists(ctx, db, name.table, name.column);
}

// `anchor` is the number of rows counted beforehand. It can differ from `affected` when others
// write between the two statements, and the difference is logged without failing the run.
void WarnIfOffAnchor(std::string_view message, const ColumnName& name, int64_t anchor,
                     int64_t affected) {
  if (affected == anchor) return;
  log::Warn(
      message,
      {{"table", name.table}, {"column", name.column}, {"anchor", anchor}, {"affected", affected}});
}

// The text is an encoded list of agents, or else the id of one.
std::vector<std::string> AgentsIn(const std::string& text) {
  // Empty text gives [], a1 gives ["a1"], and ["a1","a2"] gives both ids. Text that starts with a
  // bracket but doesn't decode is kept whole as a single id, so nothing is thrown away.
  if (text.empty()) return {};
  if (!Trim(text).starts_with('[')) return {text};
  return json::DecodeOr<std::vector<std::string>>(text, {text});
}

}  // namespace

Result<void> ConvergeLegacyScalarJSONArrays(const Context& ctx, const db::Database& db) {
  if (!TRY(Exists(ctx, db, kAssignedAgents))) return {};
  const auto& [table, column] = kAssignedAgents;
  // The operator #>> with an empty path yields the string without its quotes. Arrays and NULL fail
  // the type test and stay as they are.
  const auto scalars = TRY(db.Scan<LegacyScalar>(ctx, R"(
      SELECT assigned_agents #>> '{}' AS text, COUNT(*) AS rows FROM events
      WHERE jsonb_typeof(assigned_agents) = 'string' GROUP BY 1)"),
                           "count legacy scalar {}.{}", table, column);
  if (scalars.empty()) return {};

  // With three rows of empty text and two of a1, the anchor is 5 and non_empty is 2.
  int64_t anchor = 0;
  int64_t non_empty = 0;
  // Maps each distinct text to its array. Encoded as one JSON object, it lets a single UPDATE
  // convert all the rows.
  std::map<std::string, std::vector<std::string>> arrays;
  for (const LegacyScalar& scalar : scalars) {
    anchor += scalar.rows;
    if (!scalar.text.empty()) non_empty += scalar.rows;
    arrays[scalar.text] = AgentsIn(scalar.text);
  }
  // jsonb_each turns the object back into pairs of key and value. to_jsonb makes the key a JSON
  // string again, so only a row that still holds exactly that string is rewritten.
  const int64_t affected = TRY(db.Exec(ctx, R"(
      UPDATE events SET assigned_agents = arrays.value FROM jsonb_each(?) arrays
      WHERE assigned_agents = to_jsonb(arrays.key))",
                                       json::Encode(arrays)),
                               "converge scalar {}.{}", table, column);
  WarnIfOffAnchor("ISSUE-W4-60：标量收敛改写条数与锚点不一致，下次启动将再收敛一次",
                  kAssignedAgents, anchor, affected);
  log::Warn(
      "ISSUE-W4-60：jsonb 数组列的存量标量已收敛为 JSON 空数组（改形态不改语义，存量值零丢失）",
      {{"table", table},
       {"column", column},
       {"scalar_rows", anchor},
       {"non_empty_scalar_rows", non_empty}});
  return {};
}

Result<void> ConvergeGuardPauseReasonNULL(const Context& ctx, const db::Database& db) {
  if (!TRY(Exists(ctx, db, kGuardPauseReason))) return {};
  const auto& [table, column] = kGuardPauseReason;
  // Without GROUP BY the aggregates give one row even for an empty table. MAX reduces the
  // catalogue lookup to one value, as the same table name may occur in several schemas and a
  // subquery here may return only one row.
  const auto census = TRY(db.ScanOne<ReasonCensus>(ctx, R"(
      SELECT COUNT(*) FILTER (WHERE guard_pause_reason IS NULL) AS null_rows,
             COUNT(*) FILTER (WHERE guard_pause_reason IS NULL AND guard_paused) AS paused_null,
             COUNT(guard_pause_reason) AS text_rows,
             (SELECT MAX(column_default) FROM information_schema.columns
              WHERE table_name = ? AND column_name = ?) AS column_default
      FROM auto_ops_meta)",
                                                   table, column),
                          "count NULL {}.{}", table, column);

  // The default is looked at below even when no row is NULL, since the two can be out of step.
  if (census.null_rows > 0) {
    // Existing reasons are left alone: the condition picks NULL rows only.
    const int64_t affected = TRY(
        db.Exec(
            ctx,
            "UPDATE auto_ops_meta SET guard_pause_reason = '' WHERE guard_pause_reason IS NULL"),
        "converge NULL {}.{}", table, column);
    WarnIfOffAnchor(
        "ISSUE-W4-62：guard_pause_reason NULL 收敛改写条数与锚点不一致，下次启动将再收敛一次",
        kGuardPauseReason, census.null_rows, affected);
    log::Warn(
        "ISSUE-W4-62：auto_ops_meta.guard_pause_reason 的存量 NULL 已收敛为空串"
        "（写侧归位；文本行未动、updated_at 未动，读侧的 NULL 容错保留）",
        {{"null_rows", census.null_rows},
         {"paused_null_rows", census.paused_null},
         {"text_rows_kept", census.text_rows},
         {"column_default_before", census.column_default}});
  }
  // An empty-text default reads back as something like ''::text, which isn't blank, so later runs
  // skip the ALTER and the exclusive table lock it takes. Another default already in place is
  // kept.
  if (IsBlank(census.column_default)) {
    TRY(db.Exec(ctx, "ALTER TABLE auto_ops_meta ALTER COLUMN guard_pause_reason SET DEFAULT ''"),
        "pin default {}.{}", table, column);
  }
  return {};
}

}  // namespace loom::corvane::migrate
