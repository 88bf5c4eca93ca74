/*
 * Removes or renames rows that would keep a unique index from being built. Chunks and daily
 * statistics are deleted by joining a table to itself, where a row goes if a better one has the
 * same key. Agents are renamed instead, one by one, so no agent is lost. DedupeBeforeUniqueIndex
 * logs failures and carries on with the next table, while DedupeEvents hands its result to the
 * caller.
 */
#include "corvane/migrate/duplicates.h"

#include <string>
#include <vector>

#include "base/db/postgres/catalog.h"
#include "base/json/fields.h"
#include "base/log/log.h"

namespace loom::corvane::migrate {
namespace {

// Bounds the number of queries spent on one agent.
constexpr int kMaxNameCandidates = 100;

struct AgentName {
  std::string project_id;
  std::string name;
};
JSON_FIELDS(AgentName, project_id, name);

// Plain SQL throughout: an old table may lack columns that the record has by now.
std::string UniqueAgentName(const Context& ctx, const db::Database& db, std::string_view project_id,
                            const std::string& base) {
  // For the base "bot-dup7" the candidates are "bot-dup7", "bot-dup7-2", "bot-dup7-3" and so on.
  // The count takes in inactive and deleted agents too, which is stricter than the index needs, so
  // the new name won't clash if one of those becomes active again.
  std::string candidate = base;
  for (int tried = 1; tried <= kMaxNameCandidates; ++tried) {
    const auto holders =
        db.ScanOne<int64_t>(ctx, "SELECT COUNT(*) FROM agents WHERE project_id = ? AND name = ?",
                            project_id, candidate);
    if (holders.value_or(0) == 0) break;
    candidate = fmt::format("{}-{}", base, tried + 1);
  }
  return candidate;
}

bool RenameAgent(const Context& ctx, const db::Database& db, const AgentName& shared, int64_t id) {
  // The row id in the suffix keeps the later holders of one name apart: "bot" in row 7 becomes
  // "bot-dup7".
  const std::string name =
      UniqueAgentName(ctx, db, shared.project_id, fmt::format("{}-dup{}", shared.name, id));
  if (!log::WarnIfFailed(db.Exec(ctx, "UPDATE agents SET name = ? WHERE id = ?", name, id),
                         "failed to rename duplicate agent name", {{"agent_row_id", id}})) {
    return false;
  }
  log::Warn("已重命名同名重复 Agent（保留最早一条原名）", {{"agent_row_id", id},
                                                           {"project_id", shared.project_id},
                                                           {"from", shared.name},
                                                           {"to", name}});
  return true;
}

// Gives how many were renamed; the oldest keeps the name.
int RenameLaterHolders(const Context& ctx, const db::Database& db, const AgentName& shared) {
  // Ordering by id makes the row that OFFSET 1 skips the oldest. Of the rows 3, 7 and 9, row 3
  // keeps its name while 7 and 9 are returned.
  const auto ids = db.Scan<int64_t>(
      ctx, "SELECT id FROM agents WHERE project_id = ? AND name = ? AND ? ORDER BY id OFFSET 1",
      shared.project_id, shared.name, db::Expr(kAgentHoldsItsName));
  if (!log::ErrorIfFailed(ids,
                          "failed to load duplicate agent ids before unique index ⇒ "
                          "该组重复未被清理，唯一索引创建可能失败",
                          {{"project_id", shared.project_id}, {"agent_name", shared.name}})) {
    return 0;
  }
  int renamed = 0;
  // A rename that fails is logged and not counted, and the remaining rows still get their turn.
  for (const int64_t id : *ids) renamed += RenameAgent(ctx, db, shared, id) ? 1 : 0;
  return renamed;
}

void DedupeAgentNames(const Context& ctx, const db::Database& db) {
  // The filter is the same condition that the unique index uses, so a name shared only with
  // inactive or deleted agents is left alone.
  const auto shared_names = db.Scan<AgentName>(
      ctx, "SELECT project_id, name FROM agents WHERE ? GROUP BY 1, 2 HAVING COUNT(*) > 1",
      db::Expr(kAgentHoldsItsName));
  if (!log::WarnIfFailed(shared_names,
                         "failed to scan duplicate agent names before unique index")) {
    return;
  }
  int renamed = 0;
  for (const AgentName& shared : *shared_names) renamed += RenameLaterHolders(ctx, db, shared);
  if (renamed > 0) {
    log::Warn("dedupe agents(project_id,name) before unique index", {{"renamed", renamed}});
  }
}

// `superseded` is an SQL condition over the aliases loser and keeper, and a loser is deleted if at
// least one keeper meets it. Table and condition are pasted into the statement, so pass constants
// only.
void DedupeTable(const Context& ctx, const db::Database& db, std::string_view table,
                 std::string_view superseded) {
  // On a new database the table doesn't exist yet, and there is nothing to clear.
  if (!db::HasTable(ctx, db, table)) return;
  log::ErrorIfFailed(
      db.Exec(ctx,
              fmt::format("DELETE FROM {0} loser USING {0} keeper WHERE {1}", table, superseded)),
      fmt::format(
          "failed to dedupe {} before unique index (may fail index creation if dupes exist)",
          table));
}

}  // namespace

// Rows compare from left to right and false sorts before true. If chunk 5 is deleted and chunk 9
// is live, (false, 9) < (true, 5) holds, so 5 goes although it is older. The comparison must stay
// strict, or each row would match itself and be deleted. Rows with NULL in a key column match
// nothing and stay.
void DedupeBeforeUniqueIndex(const Context& ctx, const db::Database& db) {
  // A live chunk beats a deleted one; then the older wins.
  DedupeTable(ctx, db, "knowledge_chunks", R"(
      (keeper.doc_id, keeper.chunk_index) = (loser.doc_id, loser.chunk_index)
      AND (keeper.deleted_at IS NOT NULL, keeper.id) < (loser.deleted_at IS NOT NULL, loser.id))");
  DedupeTable(ctx, db, "amoeba_daily_stats", R"(
      (keeper.project_id, keeper.role_id, keeper.stat_date)
        = (loser.project_id, loser.role_id, loser.stat_date) AND keeper.id < loser.id)");
  if (db::HasTable(ctx, db, "agents")) DedupeAgentNames(ctx, db);
}

// Events with an empty source_event_id are kept, as they have no outside event to share. Of the
// rows 4 and 8 with equal keys, 8 is deleted. It doesn't check for the table, so run it once
// events exists.
Result<int64_t> DedupeEvents(const Context& ctx, const db::Database& db) {
  return db.Exec(ctx, R"(
      DELETE FROM events loser USING events keeper
      WHERE (keeper.source, keeper.source_event_id) = (loser.source, loser.source_event_id)
        AND loser.source_event_id <> '' AND keeper.id < loser.id)");
}

}  // namespace loom::corvane::migrate
