#pragma once

#include <string_view>

#include "skerrit/model/scan_file.h"
#include "skerrit/store/repository.h"

namespace loom::skerrit::store {

class LocalKBRepo : public Repository<model::LocalKBMeta> {
 public:
  using Repository::Repository;

  // An existing record of the file id keeps its `uploaded` and `server_doc_id`.
  Result<void> Upsert(model::LocalKBMeta meta) const;
  Result<model::LocalKBMeta> GetByFileID(std::string_view file_id) const;
  Result<void> MarkUploaded(std::string_view file_id, std::string_view server_doc_id) const;

 private:
  db::Query<model::LocalKBMeta> Row(std::string_view file_id) const {
    return All().Where("file_id = ?", file_id);
  }
};

}  // namespace loom::skerrit::store
