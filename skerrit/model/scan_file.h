#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::skerrit::model {

// A failed file is tried again, without end.
struct ScanStatus {
  static constexpr auto kDetected = "detected";
  static constexpr auto kUploading = "uploading";
  static constexpr auto kUploaded = "uploaded";
  static constexpr auto kFailed = "failed";
};

// A file that the scanner found, and how far its delivery has come.
struct ScanFile {
  uint64_t id = 0;
  std::string file_id;  // Derived from the path and the size.
  std::string file_path;
  std::string file_name;
  std::string file_ext;
  int64_t file_size = 0;
  std::string file_hash;  // SHA-256 of the content.
  std::string status;     // A ScanStatus.
  int64_t upload_retries = 0;
  std::string error_msg;  // The last one, also after a success.
  Time detected_at;
  std::optional<Time> uploaded_at;
  std::string doc_source;
  std::string clean_text;
  int64_t chunk_count = 0;
  std::string server_doc_id;
  std::optional<Time> cleaned_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ScanFile>& Table();
};

inline constexpr auto kProjectScope = "project";

// What is sent along with the ScanFile of the same `file_id`.
struct LocalKBMeta {
  uint64_t id = 0;
  std::string file_id;
  std::string server_doc_id;
  std::string title;
  std::string content;  // Empty when the file could not be parsed.
  std::string source_path;
  std::string source_type;
  std::string doc_source;
  std::string kb_scope;
  std::string kb_id;
  bool uploaded = false;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<LocalKBMeta>& Table();
};

}  // namespace loom::skerrit::model
