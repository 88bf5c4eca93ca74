#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// What a generated document is.
struct OrgDocumentType {
  static constexpr auto kSop = "sop";
};

// A document generated from the project's records, such as its handbook.
struct OrgDocument {
  uint64_t id = 0;
  std::string project_id;
  std::string title;
  std::string content;
  std::string type;         // An OrgDocumentType.
  std::string source_refs;  // JSON list of references the document was built from.
  int64_t version = 0;
  Time generated_at;
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<OrgDocument>& Table();
};

}  // namespace loom::corvane::model
