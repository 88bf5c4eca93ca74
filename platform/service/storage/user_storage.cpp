#include "platform/service/storage/user_storage.h"

#include <ranges>
#include <string>

#include "base/core/number.h"
#include "base/core/text.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {

Result<void> UserStorage::Keep(const Context& ctx, uint64_t user_id, int64_t adding,
                               const Write& write) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.AdvisoryLock(ctx, fmt::format("chat user storage:{}", user_id)));
    TRY(Weigh(tx, ctx, user_id, adding));
    return write(tx);
  });
}

Result<void> UserStorage::Keep(const Context& ctx, uint64_t user_id, const Adding& adding,
                               const Write& write) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.AdvisoryLock(ctx, fmt::format("chat user storage:{}", user_id)));
    const int64_t added = TRY(adding(tx), "weigh what the write adds");
    if (added > 0) TRY(Weigh(tx, ctx, user_id, added));
    return write(tx);
  });
}

Result<void> UserStorage::CheckRoom(const Context& ctx, uint64_t user_id, int64_t adding) const {
  return Weigh(db_, ctx, user_id, adding);
}

Result<uint64_t> UserStorage::ProjectOwner(const Context& ctx, uint64_t project_id) const {
  return db_.ScanOne<uint64_t>(ctx, R"(
      SELECT c.owner_id FROM projects p JOIN companies c ON c.id = p.company_id WHERE p.id = ?)",
                               project_id);
}

Result<void> UserStorage::Weigh(const db::Database& db, const Context& ctx, uint64_t user_id,
                                int64_t adding) const {
  const int64_t kept = TRY(KeptBy(db, ctx, user_id), "weigh what the user keeps");
  if (adding <= max_bytes_ - kept) return {};
  return AppErrorf(kErrValidation, "已达用户存储上限 chat.max_user_bytes（{} 字节，已用 {} 字节）",
                   WithThousands(max_bytes_), WithThousands(kept));
}

namespace {

// What the text columns of a row hold, in bytes.
std::string TextBytes(std::string_view row, std::initializer_list<std::string_view> columns) {
  return Join(columns | std::views::transform([&](std::string_view column) {
                return fmt::format("COALESCE(octet_length({}.{}), 0)", row, column);
              }),
              " + ");
}

// What the rows of `table`, named `row`, of the companies that the user owns hold in `columns`.
std::string OfOwnedCompanies(std::string_view table, std::string_view row,
                             std::initializer_list<std::string_view> columns) {
  return fmt::format(R"(
           + COALESCE((SELECT SUM({}) FROM {} {} JOIN companies o ON o.id = {}.company_id
                        WHERE o.owner_id = ?), 0)::bigint)",
                     TextBytes(row, columns), table, row, row);
}

// The same, of the rows of their companies' projects.
std::string OfOwnedProjects(std::string_view table, std::string_view row,
                            std::initializer_list<std::string_view> columns) {
  return fmt::format(R"(
           + COALESCE((SELECT SUM({}) FROM {} {} JOIN projects p ON p.id = {}.project_id
                              JOIN companies o ON o.id = p.company_id
                        WHERE o.owner_id = ?), 0)::bigint)",
                     TextBytes(row, columns), table, row, row);
}

}  // namespace

// The lengths of text columns and the stored sizes of JSON ones, which PostgreSQL knows without
// reading the values. An attachment weighs its file and the text that was taken from it, a
// conversation its title and summary, a company its name, description and industry, a project
// its name, type, industry, description and goal, a department its name and an invitation its
// code, address and role and a line of a project's provisioning log its step, status and message:
// a row of short texts made without end grows the disk as surely as a long one. Rows count while
// they are stored: a deleted conversation, a removed member, a spent or deleted invitation and a
// deleted company, project or department keep their texts, so they still weigh.
Result<int64_t> UserStorage::KeptBy(const db::Database& db, const Context& ctx, uint64_t user_id) {
  static const std::string sql =
      fmt::format(R"(
      SELECT COALESCE((SELECT SUM(a.file_size + {})
                         FROM chat_attachments a JOIN conversations c ON c.id = a.conversation_id
                        WHERE c.user_id = ? AND a.deleted_at IS NULL), 0)::bigint
           + COALESCE((SELECT SUM({} + COALESCE(pg_column_size(m.tool_calls), 0)
                                  + COALESCE(pg_column_size(m.attachments), 0))
                         FROM chat_messages m JOIN conversations c ON c.id = m.conversation_id
                        WHERE c.user_id = ?), 0)::bigint
           + COALESCE((SELECT SUM({}) FROM conversations c WHERE c.user_id = ?), 0)::bigint
           + COALESCE((SELECT SUM({}) FROM companies o WHERE o.owner_id = ?), 0)::bigint)",
                  TextBytes("a", {"parsed_text"}), TextBytes("m", {"content", "reasoning_content"}),
                  TextBytes("c", {"title", "summary"}),
                  TextBytes("o", {"name", "description", "industry"})) +
      OfOwnedCompanies("projects", "p", {"name", "type", "industry", "description", "goal"}) +
      OfOwnedCompanies("members", "m", {"employee_no", "direction", "assignments", "permissions"}) +
      OfOwnedCompanies("departments", "d", {"name"}) +
      OfOwnedCompanies("invitations", "i", {"code", "email", "role"}) +
      OfOwnedProjects("provision_logs", "l", {"step", "status", "message"}) +
      OfOwnedProjects("governance_audit_reports", "g",
                      {"report_type", "report_ref", "title", "severity", "summary", "findings_json",
                       "raw_json"});
  return db.ScanOne<int64_t>(ctx, sql, user_id, user_id, user_id, user_id, user_id, user_id,
                             user_id, user_id, user_id, user_id);
}

}  // namespace loom::platform::service
