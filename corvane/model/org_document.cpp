/*
 * Describes the table of generated documents, with indexes for finding them by project or by time
 * of generation.
 */
#include "corvane/model/org_document.h"

namespace loom::corvane::model {

const db::Table<OrgDocument>& OrgDocument::Table() {
  // version is declared to start at 1, but a fresh OrgDocument holds 0, so code that reads the
  // struct before anything sets the field sees 0.
  static const db::Table<OrgDocument> table{
      "org_documents",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(title).Varchar(255).NotNull(),
          COLUMN(content),
          COLUMN(type).Varchar(32).Default("handbook"),
          COLUMN(source_refs).Jsonb().Default("[]"),
          COLUMN(version).Default(1),
          COLUMN(generated_at).Index(),
          COLUMN(created_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
