/*
 * Maps the knowledge records to their database tables, column by column. Each `Table()` builds its
 * description on the first call and returns a reference to that same object from then on; C++
 * makes this initialization run once even when threads race for it. Documents and chunks point to
 * their base by `kb_id`, and chunks to their document by `doc_id`, as plain strings rather than
 * declared foreign keys. Every table has a numeric primary key next to a unique string id, and a
 * `deleted_at` column for soft deletion.
 */
#include "corvane/model/knowledge.h"

namespace loom::corvane::model {

const db::Table<KnowledgeBase>& KnowledgeBase::Table() {
  // The defaults belong to the columns, not to the C++ members: a KnowledgeBase built in code has
  // an empty `status` until something sets it, although the column defaults to "active". `config`
  // is an optional, so a base without one shows null rather than an empty string.
  static const db::Table<KnowledgeBase> table{
      "knowledge_bases",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(kb_id).Varchar(64).Unique().NotNull(),
          COLUMN(name).Varchar(255).NotNull(),
          COLUMN(description),
          COLUMN(kb_type).Varchar(32).Index().NotNull(),
          COLUMN(company_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(is_shared).Default(false),
          COLUMN(doc_count).Default(0),
          COLUMN(chunk_count).Default(0),
          COLUMN(status).Varchar(32).Default(KnowledgeBaseStatus::kActive),
          COLUMN(config).Jsonb(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<KnowledgeDocument>& KnowledgeDocument::Table() {
  // `md5` is indexed but not unique, because the same file may be present in several bases; a
  // search for duplicates must therefore also compare `kb_id`. `status` is indexed as well, so
  // documents at a given step can be found without reading the whole table.
  static const db::Table<KnowledgeDocument> table{
      "knowledge_documents",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(doc_id).Varchar(64).Unique().NotNull(),
          COLUMN(kb_id).Varchar(64).Index().NotNull(),
          COLUMN(company_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(file_name).Varchar(255).NotNull(),
          COLUMN(file_type).Varchar(32),
          COLUMN(file_size).Default(0),
          COLUMN(file_path).Varchar(512),
          COLUMN(md5).Varchar(64).Index(),
          COLUMN(chunk_count).Default(0),
          COLUMN(status).Varchar(32).Index().Default(DocumentStatus::kUploaded),
          COLUMN(error_message),
          COLUMN(retry_count).Default(0),
          COLUMN(metadata).Jsonb(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<KnowledgeChunk>& KnowledgeChunk::Table() {
  // `doc_id` and `chunk_index` name the same unique index, so only the pair must be unique.
  // Document "d1" may have chunks 0 and 1, but a second row with "d1" and 0 is refused. If the two
  // names differed, each column would be unique by itself, and a document could have just one
  // chunk.
  static const db::Table<KnowledgeChunk> table{
      "knowledge_chunks",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(chunk_id).Varchar(64).Unique().NotNull(),
          COLUMN(kb_id).Varchar(64).Index().NotNull(),
          COLUMN(company_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(doc_id).Varchar(64).Unique("idx_knowledge_chunks_doc_chunk"),
          COLUMN(doc_name).Varchar(255),
          COLUMN(chunk_index).Unique("idx_knowledge_chunks_doc_chunk").Default(0),
          COLUMN(content).NotNull(),
          COLUMN(token_count).Default(0),
          COLUMN(source).Varchar(64),
          COLUMN(metadata).Jsonb(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<CaseStudy>& CaseStudy::Table() {
  // `original_req` appears in JSON as "original_request", so renaming the member must not change
  // the key that clients read. Decimal(3, 2) keeps three digits, two of them after the point:
  // 0.856 is stored as 0.86, and 10 does not fit.
  static const db::Table<CaseStudy> table{
      "case_studies",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(case_id).Varchar(64).Unique().NotNull(),
          COLUMN(company_id).Varchar(64).Index().NotNull(),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(task_type).Varchar(64).Index(),
          COLUMN(agent_role).Varchar(64),
          COLUMN(original_req).NotNull().JsonKey("original_request"),
          COLUMN(best_output).NotNull(),
          COLUMN(original_output),
          COLUMN(feedback_type).Varchar(32).Index(),
          COLUMN(tags).Jsonb(),
          COLUMN(quality_score).Decimal(3, 2).Default(0),
          COLUMN(usage_count).Default(0),
          COLUMN(source_session).Varchar(64),
          COLUMN(metadata).Jsonb(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
