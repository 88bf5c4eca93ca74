#include "corvane/model/deep_research.h"

namespace loom::corvane::model {

const db::Table<DeepResearchTask>& DeepResearchTask::Table() {
  static const db::Table<DeepResearchTask> table{
      "deep_research_tasks",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index("idx_drt_project").NotNull(),
          COLUMN(company_id).Varchar(64),
          COLUMN(topic).NotNull(),
          COLUMN(sub_questions).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(report_id).Index(),
          COLUMN(report_type).Varchar(32).Default("deep_research"),
          COLUMN(kb_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(use_rag),
          COLUMN(use_web_search),
          COLUMN(depth).Default(3),
          COLUMN(status).Varchar(16).Index().Default(ResearchStatus::kPending),
          COLUMN(progress).Default(0),
          COLUMN(done_count).Default(0),
          COLUMN(total_count).Default(0),
          COLUMN(sources_count).Default(0),
          COLUMN(auto_ops_task_id).Varchar(64).Index(),
          COLUMN(error_msg),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<DeepResearchSource>& DeepResearchSource::Table() {
  static const db::Table<DeepResearchSource> table{
      "deep_research_sources",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(64).Index("idx_drs_task").NotNull(),
          COLUMN(sub_no).Index(),
          COLUMN(source_type).Varchar(8),
          COLUMN(title).Varchar(512),
          COLUMN(url),
          COLUMN(doc_name).Varchar(255),
          COLUMN(kb_id).Varchar(64).Index(),
          COLUMN(chunk_id).Varchar(64),
          COLUMN(snippet),
          COLUMN(score),
          COLUMN(created_at).Index(),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
