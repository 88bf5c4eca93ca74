/*
 * Declares how companies, departments and knowledge base entries are stored. Each Table() builds
 * its description on the first call and returns the same object from then on. AllTables hands the
 * addresses of these objects to the migration.
 */
#include "platform/model/company.h"

namespace loom::platform::model {

const db::Table<Company>& Company::Table() {
  // A function-local static is initialised once, even under concurrent calls, and lives until the
  // program ends, so its address can be kept.
  static const db::Table<Company> table{
      "companies",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(description).Varchar(512),
          COLUMN(industry).Varchar(64),
          COLUMN(owner_id).NotNull().Index(),
          COLUMN(status).Varchar(16).NotNull().Default(CompanyStatus::kActive),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// A null parent_id marks a department with no parent. The indexes on company_id and parent_id are
// not unique, so a company has many departments and a parent many children.
const db::Table<Department>& Department::Table() {
  static const db::Table<Department> table{
      "departments",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(company_id).NotNull().Index(),
          COLUMN(parent_id).Index().OmitEmpty(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(sort_order).NotNull().Default(0),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<KnowledgeBase>& KnowledgeBase::Table() {
  static const db::Table<KnowledgeBase> table{
      "knowledge_bases",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(company_id).NotNull().Index(),
          COLUMN(name).Varchar(128).NotNull(),
          COLUMN(type).Varchar(32).NotNull().Default("company"),
          COLUMN(status).Varchar(16).NotNull().Default("active"),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::platform::model
