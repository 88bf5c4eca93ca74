#pragma once

#include <cstdint>
#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::repository {

// The bytes of the files that the engine keeps for a project outside its folders, as the rows that
// name them tell: its knowledge documents, those deleted too (their files stay until their base
// goes), the documents that its edge nodes delivered, the attachments of its conversations and its
// finished backups. Those of no project are `project_id` "": a company's knowledge bases, and
// conversations outside any project, unless they were charged to a project, whose they then are.
// Thread-safe.
class StoredBytes {
 public:
  explicit StoredBytes(db::Database db) : db_(std::move(db)) {}

  Result<uint64_t> Of(const Context& ctx, std::string_view project_id) const;

 private:
  db::Database db_;
};

}  // namespace loom::corvane::repository
