#include "skerrit/model/scan_file.h"

namespace loom::skerrit::model {

const db::Table<ScanFile>& ScanFile::Table() {
  static const db::Table<ScanFile> table{
      "scan_files",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(file_id).Varchar(64).Unique().NotNull(),
          COLUMN(file_path).Varchar(512).NotNull(),
          COLUMN(file_name).Varchar(255).NotNull(),
          COLUMN(file_ext).Varchar(16),
          COLUMN(file_size),
          COLUMN(file_hash).Varchar(64).Index(),
          COLUMN(status).Varchar(32).Index().Default(ScanStatus::kDetected),
          COLUMN(upload_retries).Default(0),
          COLUMN(error_msg),
          COLUMN(detected_at).Index(),
          COLUMN(uploaded_at),
          COLUMN(doc_source).Varchar(32),
          COLUMN(clean_text),
          COLUMN(chunk_count).Default(0),
          COLUMN(server_doc_id).Varchar(64),
          COLUMN(cleaned_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<LocalKBMeta>& LocalKBMeta::Table() {
  static const db::Table<LocalKBMeta> table{
      "local_kb_meta",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(file_id).Varchar(64).Unique().NotNull(),
          COLUMN(server_doc_id).Varchar(64).Index(),
          COLUMN(title).Varchar(255),
          COLUMN(content),
          COLUMN(source_path).Varchar(512),
          COLUMN(source_type).Varchar(16),
          COLUMN(doc_source).Varchar(32),
          COLUMN(kb_scope).Varchar(64).Default(kProjectScope),
          COLUMN(kb_id).Varchar(64),
          COLUMN(uploaded).Default(false),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::skerrit::model
