#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"

namespace loom::corvane::repository {

// Which project a file in the upload directory belongs to, as told by the rows that name it: the
// project's knowledge documents, the documents its edge node delivered and the attachments of its
// conversations that are not deleted. Thread-safe.
class UploadRecords {
 public:
  explicit UploadRecords(db::Database db) : db_(std::move(db)) {}

  // The stored paths of the project's uploads whose last element is `file_name`, as each row
  // holds it; a path may name the file in any form that its writer chose.
  Result<std::vector<std::string>> PathsNamed(const Context& ctx, std::string_view project_id,
                                              std::string_view file_name) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
