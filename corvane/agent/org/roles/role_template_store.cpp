/*
 * Keeps role templates and their numbered versions in the database, with the in-memory RoleLibrary
 * behind them for roles that have no row. Upsert and Rollback both write through Keep, which
 * validates, settles the category and charges the stored bytes to a project. SaveVersion copies
 * the current role into a version row, and Rollback brings such a row back into the template and
 * then into the library. Deleted templates leave their rows behind, and these still count when
 * deciding whether to seed or to fall back on the library.
 */
#include "corvane/agent/org/roles/role_template_store.h"

#include <array>
#include <utility>

#include "base/db/stored_form.h"
#include "base/json/json.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::agent {
namespace {

using model::RoleTemplateRecord, model::RoleTemplateVersion;

// A template's row and a version's row spell a role alike. The role's texts move into the row.
template <typename Row>
Row ToRow(std::string_view category, RoleTemplate&& role) {
  Row row{.category = std::string(category),
          .role_key = std::move(role.role_key),
          .role_name = std::move(role.role_name),
          .role_description = std::move(role.role_description),
          .responsibility_boundary = std::move(role.responsibility_boundary),
          .human_red_line = std::move(role.human_red_line)};
  // Each list is let go of once encoded.
  row.skills = json::Encode(std::exchange(role.skills, {}));
  row.connectors = json::Encode(std::exchange(role.connectors, {}));
  return row;
}

template <typename Row>
Row ToRow(std::string_view category, const RoleTemplate& role) {
  // Copies first, for callers that may not give up their role, as when seeding from a const
  // reference.
  return ToRow<Row>(category, RoleTemplate(role));
}

// The lists move in as the text that they were kept as while they were read.
RoleTemplateRecord ToRow(WrittenRole&& role) {
  // Leaves the category empty; Keep fills it in.
  return {.role_key = std::move(role.role_key),
          .role_name = std::move(role.role_name),
          .role_description = std::move(role.role_description),
          .responsibility_boundary = std::move(role.responsibility_boundary),
          .human_red_line = std::move(role.human_red_line),
          .skills = std::move(role.skills).Take(),
          .connectors = std::move(role.connectors).Take()};
}

// What a row of either kind keeps of its texts.
template <typename Row>
uint64_t TextBytes(const Row& row) {
  // Sizes are in bytes, and the two lists count as encoded JSON. Keep and SaveVersion charge by
  // this sum, so a new text column belongs here too.
  return row.category.size() + row.role_key.size() + row.role_name.size() +
         row.role_description.size() + row.responsibility_boundary.size() +
         row.human_red_line.size() + row.skills.size() + row.connectors.size();
}

// The row's texts move into the role.
template <typename Row>
RoleTemplate ToTemplate(Row row) {
  // The result has no room for an error, so a list that fails to decode goes unreported here,
  // whereas ToKept passes a failure on.
  return {.role_key = std::move(row.role_key),
          .role_name = std::move(row.role_name),
          .role_description = std::move(row.role_description),
          .responsibility_boundary = std::move(row.responsibility_boundary),
          .human_red_line = std::move(row.human_red_line),
          .skills = json::DecodeOr<std::vector<std::string>>(row.skills),
          .connectors = json::DecodeOr<std::vector<std::string>>(row.connectors)};
}

// The row's texts move into the role, its lists as they stand.
Result<KeptRole> ToKept(RoleTemplateRecord row) {
  RawJson skills = TRY(RawJson::Adopt(std::move(row.skills)));
  RawJson connectors = TRY(RawJson::Adopt(std::move(row.connectors)));
  return KeptRole{.role_key = std::move(row.role_key),
                  .role_name = std::move(row.role_name),
                  .role_description = std::move(row.role_description),
                  .responsibility_boundary = std::move(row.responsibility_boundary),
                  .human_red_line = std::move(row.human_red_line),
                  .skills = std::move(skills),
                  .connectors = std::move(connectors)};
}

template <typename Row>
db::Query<Row> RowsOf(const Context& ctx, const db::Database& db, std::string_view role_key,
                      std::string_view category) {
  // An empty category drops the second condition, and the query then spans categories: after
  // seeding, "manager" matches four rows.
  return db.From<Row>(ctx).Where("role_key = ?", role_key).WhereIfSet("category = ?", category);
}

// The texts of a role that may be long. A rollback reads each of them alone, so that no more than
// one is on its way from the database at once, and has the database copy them from the version into
// the template rather than sending them back to it.
struct LongText {
  std::string_view column;
  std::string RoleTemplateVersion::* saved;
  std::string RoleTemplate::* role;
};
// The same columns are named in kCopyLongTexts and in the column list of Rollback, and the three
// must agree. A column that Rollback skips but the copy does not cover would end up blank in the
// template.
constexpr std::array kLongTexts = {
    LongText{"role_description", &RoleTemplateVersion::role_description,
             &RoleTemplate::role_description},
    LongText{"responsibility_boundary", &RoleTemplateVersion::responsibility_boundary,
             &RoleTemplate::responsibility_boundary},
    LongText{"human_red_line", &RoleTemplateVersion::human_red_line,
             &RoleTemplate::human_red_line}};

// Copies the long texts of a version's row (the second value) into a template's row (the first).
constexpr char kCopyLongTexts[] =
    "UPDATE role_template_records SET role_description = v.role_description,"
    " responsibility_boundary = v.responsibility_boundary, human_red_line = v.human_red_line"
    " FROM role_template_versions AS v WHERE role_template_records.id = ? AND v.id = ?";

Error VersionNotFound() { return AppError(kErrNotFound, "版本不存在"); }

Result<bool> RoleTemplatesSeeded(const Context& ctx, const db::Database& db) {
  // Unscoped also counts deleted rows, so a table whose templates have all been deleted is not
  // seeded again.
  return db.From<RoleTemplateRecord>(ctx).Unscoped().Exists();
}

}  // namespace

Result<void> SeedRoleTemplates(const Context& ctx, const db::Database& db) {
  if (TRY(RoleTemplatesSeeded(ctx, db))) return {};
  std::vector<RoleTemplateRecord> rows;
  for (const auto& [category, role] : BuiltInRoles()) {
    rows.push_back(ToRow<RoleTemplateRecord>(category, role));
  }
  return db.CreateAll(ctx, rows);
}

Error RoleTemplateNotFound() { return AppError(kErrNotFound, "岗位模板不存在"); }

Result<RoleTemplateStore::Listing> RoleTemplateStore::List(const Context& ctx,
                                                           std::string_view category) const {
  // Before seeding, the library answers, including its generic pair. Afterwards the caller gets a
  // query to run, and a category without rows simply yields none.
  if (!TRY(RoleTemplatesSeeded(ctx, db_)))
    return Listing{.library = library_.RecommendRoles(category)};
  return Listing{
      .rows = db_.From<RoleTemplateRecord>(ctx).WhereIfSet("category = ?", category).Order("id")};
}

RoleTemplate RoleTemplateStore::Shown(RoleTemplateRecord row) { return ToTemplate(std::move(row)); }

// Prefers a live row, then the library. A failed read also ends at the library, so the caller
// cannot tell it from a role that has no row.
std::optional<RoleTemplate> RoleTemplateStore::Get(const Context& ctx, std::string_view role_key,
                                                   std::string_view category) const {
  if (role_key.empty()) return std::nullopt;
  const auto rows = RowsOf<RoleTemplateRecord>(ctx, db_, role_key, category);
  auto live = rows.FirstOrNone();
  if (live && *live) return ToTemplate(**std::move(live));
  // A deleted row must hide the built-in role of the same key, or deleting a template would bring
  // the built-in one back.
  const bool was_deleted = live && rows.Unscoped().Exists().value_or(false);
  return was_deleted ? std::nullopt : library_.Find(role_key, category);
}

Result<KeptRole> RoleTemplateStore::Upsert(const Context& ctx, std::string_view category,
                                           WrittenRole role) const {
  return ToKept(TRY(Keep(ctx, category, ToRow(std::move(role)), {})));
}

// Does the writing for Upsert and Rollback. When `copied` is set, `row` comes without its long
// texts and is returned that way; they reach the table by a second statement.
Result<RoleTemplateRecord> RoleTemplateStore::Keep(const Context& ctx, std::string_view category,
                                                   RoleTemplateRecord row,
                                                   const std::optional<CopiedTexts>& copied) const {
  if (row.role_key.empty()) return AppError(kErrValidation, "role_key is required");
  if (row.role_name.empty()) return AppError(kErrValidation, "role_name is required");
  // Refused before they are looked up or written.
  const auto& records = RoleTemplateRecord::Table();
  TRY(db::CheckTextLength(records, "role_key", row.role_key));
  TRY(db::CheckTextLength(records, "role_name", row.role_name));
  TRY(db::CheckTextLength(records, "category", category));
  // A known key without a category takes that of its existing row. A new key has none to take and
  // is refused.
  row.category = ResolveCategory(ctx, row.role_key, category);
  if (row.category.empty()) return AppError(kErrValidation, "category is required");
  row.charged_project_id = llm::ChargedProjectID(ctx);
  // An existing row with the same category and key is overwritten. Because `deleted_at` is among
  // the columns, saving a deleted template revives it.
  const auto upsert = [&](const db::Database& db) {
    return db.Upsert(
        ctx, row, {"category", "role_key"},
        {db::Excluded("role_name"), db::Excluded("role_description"),
         db::Excluded("responsibility_boundary"), db::Excluded("human_red_line"),
         db::Excluded("skills"), db::Excluded("connectors"), db::Excluded("updated_at"),
         db::Excluded("deleted_at"), db::Excluded("charged_project_id")});
  };
  // The copied texts are not in `row`, so their size is added: a row of 300 bytes with 900 copied
  // is charged as 1200.
  const uint64_t bytes = TextBytes(row) + (copied ? copied->bytes : 0);
  TRY(rows_.KeepCharged(ctx, bytes, [&]() -> Result<void> {
    if (!copied) return upsert(db_);
    // The upsert writes blank long texts and gives `row` the id that the copy needs. The
    // transaction undoes those blanks if the copy fails.
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      TRY(upsert(tx));
      const int64_t changed = TRY(tx.Exec(ctx, db::Expr(kCopyLongTexts, row.id, copied->from)));
      // No row changes if the version has gone since Rollback read it.
      if (changed != 1) return VersionNotFound();
      return {};
    });
  }));
  return row;
}

Result<void> RoleTemplateStore::Delete(const Context& ctx, std::string_view role_key,
                                       std::string_view category) const {
  if (role_key.empty()) return AppError(kErrValidation, "role_key is required");
  const int64_t deleted = TRY(RowsOf<RoleTemplateRecord>(ctx, db_, role_key, category).Delete());
  // Templates already deleted do not count, so a second delete reports not found.
  if (deleted == 0) return RoleTemplateNotFound();
  return {};
}

Result<RoleTemplateVersion> RoleTemplateStore::SaveVersion(const Context& ctx,
                                                           std::string_view role_key,
                                                           std::string_view category) const {
  // Settled once, so that the role is read from the same category that its version is filed under.
  const std::string resolved = ResolveCategory(ctx, role_key, category);
  // Get may answer from the library, so a built-in role can be versioned without a row of its own.
  auto role = Get(ctx, role_key, resolved);
  if (!role) return RoleTemplateNotFound();
  auto row = ToRow<RoleTemplateVersion>(resolved, *std::move(role));
  row.charged_project_id = llm::ChargedProjectID(ctx);
  TRY(rows_.KeepCharged(ctx, TextBytes(row), [&] {
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      const auto earlier = tx.From<RoleTemplateVersion>(ctx).Where("role_key = ? AND category = ?",
                                                                   role_key, resolved);
      // Numbers run per key and category: after version 3 comes 4. The lookup and the insert share
      // one transaction.
      row.version = TRY(earlier.Aggregate<int64_t>("MAX(version)")) + 1;
      return tx.Create(ctx, row);
    });
  }));
  return row;
}

Result<std::vector<RoleTemplateVersion>> RoleTemplateStore::ListVersions(
    const Context& ctx, std::string_view role_key, std::string_view category) const {
  // Without a category, versions of different categories can carry the same number; the id then
  // decides their order.
  return RowsOf<RoleTemplateVersion>(ctx, db_, role_key, category).Order("version DESC, id").Find();
}

Result<RoleTemplate> RoleTemplateStore::Rollback(const Context& ctx, std::string_view role_key,
                                                 std::string_view category, int64_t version) const {
  const std::string resolved = ResolveCategory(ctx, role_key, category);
  const auto saved =
      RowsOf<RoleTemplateVersion>(ctx, db_, role_key, resolved).Where("version = ?", version);
  static const std::string kShortColumns = RoleTemplateVersion::Table().ColumnsBut(
      {"role_description", "responsibility_boundary", "human_red_line"});
  const auto found = TRY(saved.Select(kShortColumns).FirstOr(VersionNotFound()));
  // Ties the reads below to this very row.
  const uint64_t id = found.id;
  // What is written goes without its long texts, which the database copies from the version.
  RoleTemplate role = ToTemplate(found);
  // Copied before the loop fills `role`, so `written` stays without the long texts, while `role`
  // becomes complete for the library and the caller.
  RoleTemplate written = role;
  CopiedTexts copied{.from = id};
  for (const LongText& text : kLongTexts) {
    auto one = TRY(saved.WhereID(id).Select(text.column).FirstOr(VersionNotFound()));
    role.*text.role = std::move(one.*text.saved);
    // Texts of 600, 200 and 100 bytes add up to the 900 that Keep charges on top of the row.
    copied.bytes += (role.*text.role).size();
  }
  TRY(Keep(ctx, resolved, ToRow<RoleTemplateRecord>({}, std::move(written)), copied));
  // Comes after the write, so a failed rollback leaves the library as it was. It has no effect on
  // a key that the library does not hold.
  library_.Replace(role, resolved);
  return role;
}

// Looks at live rows only. A failed read and a missing row both give an empty string, which Keep
// refuses. For a key used in several categories, only a named category makes clear which role is
// meant.
std::string RoleTemplateStore::ResolveCategory(const Context& ctx, std::string_view role_key,
                                               std::string_view category) const {
  if (!category.empty()) return std::string(category);
  const auto row = RowsOf<RoleTemplateRecord>(ctx, db_, role_key, {}).FirstOrNone();
  return row && *row ? (*row)->category : "";
}

}  // namespace loom::corvane::agent
