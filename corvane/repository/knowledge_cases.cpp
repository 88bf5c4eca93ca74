/*
 * Stores case studies and finds those nearest to a query vector within a scope. A search builds
 * one scoped query, gives it to FetchNearest both as the source of candidates and as the scope,
 * and afterwards counts a use of what was found.
 */
#include "base/log/log.h"
#include "corvane/repository/business_id.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::repository {
namespace {

using model::CaseStudy;

// The counter is a statistic, so a failure costs the searcher nothing.
void CountUse(const Context& ctx, const db::Database& db, const std::vector<CaseStudy>& hits) {
  std::vector<std::string> case_ids;
  for (const CaseStudy& hit : hits) case_ids.push_back(hit.case_id);
  // One statement raises all the counts, and the database adds the 1, so searches that hit the
  // same case at once are each counted.
  const auto affected = db.From<CaseStudy>(ctx)
                            .Where("case_id IN ?", case_ids)
                            .UpdateUnstamped({{"usage_count", db::Expr("usage_count + 1")}});
  if (!affected) {
    log::Error("increment case usage_count failed",
               {{"error", affected.error()}, {"cases", hits.size()}});
  } else if (*affected != std::ssize(hits)) {
    log::Warn("case usage_count rows affected mismatch (some cases missing)",
              {{"affected", *affected}, {"expected", hits.size()}});
  }
}

}  // namespace

Result<void> KnowledgeRepository::CreateCaseStudy(const Context& ctx, CaseStudy& study,
                                                  const Embedding& vector) const {
  // The id must be set before the insert, because the embedding is written by a second statement
  // that finds the row by it.
  EnsureID(study.case_id);
  TRY(db_.Create(ctx, study));
  if (vector.empty()) return {};
  TRY(db_.Exec(ctx, "UPDATE case_studies SET embedding = ?::vector WHERE case_id = ?",
               VectorText(vector), study.case_id));
  return {};
}

Result<std::vector<CaseStudy>> KnowledgeRepository::SearchCaseStudies(const Context& ctx,
                                                                      const Embedding& query,
                                                                      const KnowledgeScope& scope,
                                                                      int64_t top_k) const {
  const bool unknown_company = scope.company_id.empty();
  // A scope of neither company nor project would otherwise match the studies without a project of
  // every company. A top_k of 0 or less finds nothing here, whereas SearchProjectFirst replaces it
  // with a default.
  if (top_k <= 0 || query.empty() || (unknown_company && scope.project_id.empty())) {
    return std::vector<CaseStudy>();
  }
  constexpr std::string_view kColumns =
      "id, case_id, company_id, project_id, task_type, agent_role, original_req, best_output, "
      "feedback_type, tags, quality_score, usage_count";
  const auto cases = db_.From<CaseStudy>(ctx);
  // With a company and a project, the project's studies and the company's studies without a
  // project compete for the same places, with no quota for either.
  const auto owned = unknown_company ? cases.Where("project_id = ?", scope.project_id)
                                     : cases.Where("company_id = ?", scope.company_id)
                                           .WhereIfSet("project_id IN (?, '')", scope.project_id);
  auto hits = TRY(db::ScanAll<CaseStudy>(FetchNearest(
      ctx, db_,
      {.table = "case_studies",
       .columns = kColumns,
       .distance = db::Expr("embedding <=> ?", VectorValue(query)),
       .candidates =
           [&](const db::Sql& distance, bool) {
             // The flag for reading the scope whole is ignored, as a single table without a join
             // needs no second form of the query.
             return owned.Select(fmt::format("{}, ? AS distance", kColumns), distance).ToSql();
           },
       .scope = owned.Select("1").ToSql(),
       .limit = top_k,
       .exact_most = exact_scan_most_})));
  if (!hits.empty()) CountUse(ctx, db_, hits);
  return hits;
}

}  // namespace loom::corvane::repository
