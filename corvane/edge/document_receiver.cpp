#include "corvane/edge/document_receiver.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::edge {
namespace {

constexpr int64_t kMegabyte = 1 << 20;
constexpr int64_t kMaxEdgeFileBytes = 64 * kMegabyte;
constexpr int64_t kMaxEdgeTextBytes = 2 * kMegabyte;

Result<void> CheckSize(const Delivery& delivery) {
  if (delivery.file && delivery.file->size() > kMaxEdgeFileBytes) {
    return AppErrorf(kErrValidation, "文件超过大小上限 {} MB", kMaxEdgeFileBytes / kMegabyte);
  }
  if (!delivery.file && delivery.meta.clean_text.empty()) {
    return AppError(kErrValidation, "file 或 meta.clean_text 至少提供一项");
  }
  if (std::ssize(delivery.meta.clean_text) > kMaxEdgeTextBytes) {
    return AppErrorf(kErrValidation, "clean_text 超过大小上限 {} MB",
                     kMaxEdgeTextBytes / kMegabyte);
  }
  return {};
}

Result<void> CheckHash(const Delivery& delivery, const model::EdgeDocument& document) {
  if (delivery.declared_hash.empty() || EqualFold(delivery.declared_hash, document.file_hash)) {
    return {};
  }
  log::Warn("edge upload: declared file_hash mismatches received bytes, rejected",
            {{"client_id", document.client_id},
             {"declared_hash", delivery.declared_hash},
             {"server_hash", document.file_hash},
             {"file_name", document.file_name}});
  return AppError(kErrValidation, "file_hash 与上传内容不一致，上传被拒绝");
}

// What the row of a delivery keeps of the node's texts.
uint64_t TextBytes(const Delivery& delivery) {
  const protocol::UploadMeta& meta = delivery.meta;
  return delivery.sender.client_id.size() + (delivery.file ? delivery.file->filename().size() : 0) +
         meta.source_type.size() + meta.doc_source.size() + meta.kb_scope.size() +
         meta.kb_id.size() + meta.clean_text.size();
}

}  // namespace

Result<Receipt> DocumentReceiver::Receive(const Context& ctx, const Delivery& delivery) const {
  TRY(CheckSize(delivery));
  // Let go before the intake, whose upload asks for room of its own.
  const uint64_t row = TextBytes(delivery);
  std::optional<confine::ResourceGroup::Room> room =
      TRY(room_.For(ctx, project_id_,
                    (delivery.file ? static_cast<uint64_t>(delivery.file->size()) : 0) + row),
          "存储文件失败");
  StoredFile stored =
      TRY_OR(StoreContent(delivery), AppErrorf(kErrInternal, "存储文件失败: {}", error));
  const model::EdgeDocument document = Describe(delivery, stored);
  TRY(CheckHash(delivery, document));
  log::Info("edge upload: receiving upload", {{"file_name", document.file_name},
                                              {"file_hash", document.file_hash},
                                              {"file_path", delivery.path_on_node},
                                              {"client_id", document.client_id},
                                              {"device_bound", delivery.sender.bound()},
                                              {"file_size", document.file_size},
                                              {"text_only", !delivery.file}});

  // Were the insert cancelled as it commits, its row would lose its file.
  Result<Receipt> receipt = Record(ctx.Detached(), document);
  if (!log::ErrorIfFailed(receipt, "edge upload: save document record failed")) {
    // A field past what its column holds is the node's to mend.
    if (receipt.error().refusal() != nullptr) return receipt.error();
    return AppErrorf(kErrInternal, "写入文档记录失败: {}", receipt.error());
  }
  if (receipt->duplicate) return receipt;
  stored.Keep();
  rows_.Stored(project_id_, row);
  room.reset();
  if (!document.kb_id.empty()) intake_.IngestDelivery(ctx, receipt->document, delivery.meta.title);
  return receipt;
}

Result<StoredFile> DocumentReceiver::StoreContent(const Delivery& delivery) const {
  if (delivery.file) return directory_.Store(*delivery.file);
  return StoredFile{.sha256 = crypto::Sha256Hex(delivery.meta.clean_text)};
}

model::EdgeDocument DocumentReceiver::Describe(const Delivery& delivery,
                                               const StoredFile& stored) const {
  return {.doc_id = "edgedoc-" + crypto::NewUuid(),
          .client_id = delivery.sender.client_id,
          .project_id = project_id_,
          .file_hash = stored.sha256,
          .file_name = delivery.file ? delivery.file->filename() : "",
          .file_path = stored.path,
          .file_size = delivery.file ? delivery.file->size() : 0,
          .source_type = delivery.meta.source_type,
          .doc_source = delivery.meta.doc_source,
          .kb_scope = delivery.meta.kb_scope,
          .kb_id = delivery.meta.kb_id,
          .clean_text = delivery.meta.clean_text,
          .status = model::EdgeDocumentStatus::kStored};
}

// The unique hash settles simultaneous uploads of the same content.
Result<Receipt> DocumentReceiver::Record(const Context& ctx, model::EdgeDocument document) const {
  const auto same_content =
      db_.From<model::EdgeDocument>(ctx).Where("file_hash = ?", document.file_hash);
  const auto known = same_content.FirstOrNone();
  if (log::WarnIfFailed(known, "edge upload: dedup lookup failed") && *known) {
    return Receipt{.document = **known, .duplicate = true};
  }
  if (TRY(db_.CreateIfAbsent(ctx, document, {"file_hash"}))) return Receipt{std::move(document)};

  Receipt existing{.document = TRY(same_content.First()), .duplicate = true};
  log::Info("edge: upload dedup on insert race, return existing",
            {{"file_hash", document.file_hash}, {"doc_id", existing.document.doc_id}});
  log::Info("edge upload: insert raced with existing document",
            {{"file_hash", document.file_hash}});
  return existing;
}

}  // namespace loom::corvane::edge
