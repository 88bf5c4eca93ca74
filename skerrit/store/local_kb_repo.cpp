#include "skerrit/store/local_kb_repo.h"

namespace loom::skerrit::store {

Result<void> LocalKBRepo::Upsert(model::LocalKBMeta meta) const {
  const int64_t updated =
      TRY(Row(meta.file_id)
              .UpdateFrom(meta, {"title", "content", "source_path", "source_type", "doc_source",
                                 "kb_scope", "kb_id"}));
  if (updated > 0) return {};
  return db().Create(Context::Background(), meta);
}

Result<model::LocalKBMeta> LocalKBRepo::GetByFileID(std::string_view file_id) const {
  return Row(file_id).First();
}

Result<void> LocalKBRepo::MarkUploaded(std::string_view file_id,
                                       std::string_view server_doc_id) const {
  TRY(Row(file_id).Update({{"uploaded", true}, {"server_doc_id", server_doc_id}}));
  return {};
}

}  // namespace loom::skerrit::store
