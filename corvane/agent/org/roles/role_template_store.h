#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/raw.h"
#include "base/json/text_list.h"
#include "corvane/agent/org/roles/role_library.h"
#include "corvane/config/row_room.h"
#include "corvane/model/role_template.h"

namespace loom::corvane::agent {

// A role as a request writes it. Each list is kept as its JSON text while the body is read, as
// Encode writes a list of texts, so that a long item is held once, as it is written.
struct WrittenRole {
  std::string role_key;
  std::string role_name;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
  json::EncodedTexts skills;
  json::EncodedTexts connectors;
};
JSON_FIELDS(WrittenRole, role_key, role_name, role_description, responsibility_boundary,
            human_red_line, skills, connectors);

// A role as its row now keeps it, written as a RoleTemplate is: its lists are the JSON text that
// the row keeps, answered as it stands rather than read again beside it.
struct KeptRole {
  std::string role_key;
  std::string role_name;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
  RawJson skills;
  RawJson connectors;
};
JSON_FIELDS(KeptRole, role_key, role_name, role_description, responsibility_boundary,
            human_red_line, skills, connectors);

// Copies the built-in roles into a table that has never had a row, all or none.
Result<void> SeedRoleTemplates(const Context& ctx, const db::Database& db);

// The editable copy of the role library, and the saved versions of its roles. Both belong to the
// whole engine, and what a write keeps of them is weighed in `rows` (config::RowRoom) as no
// project's: one past the room is refused and writes nothing. An empty `category` stands for any.
// Thread-safe.
class RoleTemplateStore {
 public:
  RoleTemplateStore(db::Database db, const config::RowRoom& rows, RoleLibrary& library)
      : db_(std::move(db)), rows_(rows), library_(library) {}

  // Until the table is seeded, the library answers: `library` holds its roles, and `rows` is
  // none. Once it is, `rows` are the stored templates in the order of their ids; a template may
  // carry long texts, so a list reads them one at a time, each as Shown gives it.
  struct Listing {
    std::vector<RoleTemplate> library;
    std::optional<db::Query<model::RoleTemplateRecord>> rows;
  };
  Result<Listing> List(const Context& ctx, std::string_view category) const;
  static RoleTemplate Shown(model::RoleTemplateRecord row);
  // A key that never had a row is looked up in the library; a deleted one is not.
  std::optional<RoleTemplate> Get(const Context& ctx, std::string_view role_key,
                                  std::string_view category) const;
  // Creates, edits or revives. Without a category, it edits the first live role of that key. The
  // role's texts move on into the row, and back into the role given back, which is what the row
  // now holds.
  Result<KeptRole> Upsert(const Context& ctx, std::string_view category, WrittenRole role) const;
  // Code 4000 when there was nothing to delete.
  Result<void> Delete(const Context& ctx, std::string_view role_key,
                      std::string_view category) const;

  // Saves the role's present content as its next version.
  Result<model::RoleTemplateVersion> SaveVersion(const Context& ctx, std::string_view role_key,
                                                 std::string_view category) const;
  // Highest first.
  Result<std::vector<model::RoleTemplateVersion>> ListVersions(const Context& ctx,
                                                               std::string_view role_key,
                                                               std::string_view category) const;
  // Restores a version, in the table and in the library. Its long texts are read one at a time,
  // and copied into the table by the database.
  Result<RoleTemplate> Rollback(const Context& ctx, std::string_view role_key,
                                std::string_view category, int64_t version) const;

 private:
  // The long texts that a write has the database copy from the saved version `from`, and their
  // length.
  struct CopiedTexts {
    uint64_t from = 0;
    uint64_t bytes = 0;
  };

  // Upsert of `row`, whose category is `category` resolved, giving back the row written; with
  // `copied`, its long texts are those of that version, in the same transaction, and the row given
  // back is without them.
  Result<model::RoleTemplateRecord> Keep(const Context& ctx, std::string_view category,
                                         model::RoleTemplateRecord row,
                                         const std::optional<CopiedTexts>& copied) const;
  // `category`, else that of the key's first live row, else empty.
  std::string ResolveCategory(const Context& ctx, std::string_view role_key,
                              std::string_view category) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  RoleLibrary& library_;
};

// Code 4000.
Error RoleTemplateNotFound();

}  // namespace loom::corvane::agent
