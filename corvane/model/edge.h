#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Whether a node's WebSocket is open.
struct EdgeConnStatus {
  static constexpr auto kDisconnected = "disconnected";
  static constexpr auto kConnected = "connected";
};

// A registered edge node.
struct EdgeClient {
  uint64_t id = 0;
  std::string client_id;
  std::string device_name;
  std::string version;
  std::string activation_code;
  std::string project_id;
  std::string conn_status;  // An EdgeConnStatus.
  std::string token_hash;   // SHA-256 of the node's device token.
  std::optional<Time> token_issued_at;
  std::optional<Time> token_expires_at;
  std::optional<Time> revoked_at;
  std::optional<Time> last_seen_at;
  std::optional<Time> last_heartbeat_at;
  Time created_at;
  Time updated_at;

  static const db::Table<EdgeClient>& Table();
};

// A command that stays sent for too long is queued again.
struct EdgeCommandStatus {
  static constexpr auto kQueued = "queued";
  static constexpr auto kSent = "sent";
  static constexpr auto kDone = "done";
  static constexpr auto kFailed = "failed";
};

// A command for an edge node.
struct EdgeCommand {
  uint64_t id = 0;
  std::string command_id;
  std::string client_id;
  std::string project_id;
  std::string command;
  std::string payload;  // JSON.
  std::string callback_url;
  std::string status;  // An EdgeCommandStatus.
  std::string result;
  std::string error;
  int64_t recover_count = 0;
  Time queued_at;
  std::optional<Time> sent_at;
  std::optional<Time> done_at;
  Time created_at;
  Time updated_at;

  static const db::Table<EdgeCommand>& Table();
};

// Whether an upload has been handed over to a knowledge base.
struct EdgeDocumentStatus {
  static constexpr auto kStored = "stored";
  static constexpr auto kIngested = "ingested";
  static constexpr auto kFailed = "failed";
};

// A document uploaded by an edge node.
struct EdgeDocument {
  uint64_t id = 0;
  std::string doc_id;
  std::string client_id;
  std::string project_id;
  std::string file_hash;
  std::string file_name;
  std::string file_path;
  int64_t file_size = 0;  // In bytes.
  std::string source_type;
  std::string doc_source;
  std::string kb_scope;
  std::string kb_id;  // The base to ingest into; empty if none was named.
  std::string kb_doc_id;
  std::string clean_text;
  int64_t chunk_count = 0;
  std::string status;  // An EdgeDocumentStatus.
  int64_t retry_count = 0;
  Time created_at;
  Time updated_at;

  static const db::Table<EdgeDocument>& Table();
};

}  // namespace loom::corvane::model
