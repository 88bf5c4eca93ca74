#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/db/database.h"
#include "base/http/form.h"
#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/edge/credentials.h"
#include "corvane/edge/knowledge_intake.h"
#include "corvane/edge/upload_directory.h"
#include "corvane/model/edge.h"
#include "protocol/edge_message.h"

namespace loom::corvane::edge {

// What a node sends: a file, its cleaned text in `meta`, or both.
struct Delivery {
  Identity sender;
  std::optional<http::UploadedFile> file;
  std::string declared_hash;
  std::string path_on_node;
  protocol::UploadMeta meta;
};

struct Receipt {
  model::EdgeDocument document;
  bool duplicate = false;  // `document` is then the earlier one, which may be another node's.
};

// Stores each delivered document once, whichever node sends it. Its errors are meant for the node.
// Thread-safe.
class DocumentReceiver {
 public:
  // What it stores counts against the bound of `project_id` as `room` weighs it, the file with the
  // texts that its row keeps, which are counted on in `rows`.
  DocumentReceiver(db::Database db, const UploadDirectory& directory, const KnowledgeIntake& intake,
                   const config::StoreRoom& room, const config::RowRoom& rows,
                   std::string project_id)
      : db_(std::move(db)),
        directory_(directory),
        intake_(intake),
        room_(room),
        rows_(rows),
        project_id_(std::move(project_id)) {}

  // Leaves no file behind unless a new row refers to it. A file or a text that would take the
  // project past its bound is refused before anything is written (config::StoreRoom); so is a
  // delivery whose fields its row cannot hold, naming the field, though only once its file is
  // written. A new document that names a knowledge base is ingested before this returns; a failure
  // of that is not one of the delivery.
  Result<Receipt> Receive(const Context& ctx, const Delivery& delivery) const;

 private:
  Result<StoredFile> StoreContent(const Delivery& delivery) const;
  model::EdgeDocument Describe(const Delivery& delivery, const StoredFile& stored) const;
  Result<Receipt> Record(const Context& ctx, model::EdgeDocument document) const;

  const db::Database db_;
  const UploadDirectory& directory_;
  const KnowledgeIntake& intake_;
  const config::StoreRoom& room_;
  const config::RowRoom& rows_;
  const std::string project_id_;
};

}  // namespace loom::corvane::edge
