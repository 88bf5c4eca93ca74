#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "skerrit/config/config.h"
#include "skerrit/config/device_token.h"
#include "skerrit/model/scan_file.h"

namespace loom::skerrit::connector {

// What the engine made of an upload. Fields that its answer lacks are empty.
struct UploadResult {
  std::string server_doc_id;
  int64_t chunk_count = 0;
};

// Delivers documents to the engine. Anything but its acceptance is a failure; all failures but a
// 4xx answer are retried `upload.max_retries` times. Thread-safe.
class Uploader {
 public:
  Uploader(const config::Config& config, const config::DeviceToken& token, Clock& clock);

  // Sends the file alone, and gives the text of the engine's answer.
  Result<std::string> UploadFile(const Context& ctx, const std::string& path) const;

  // Sends the text of `meta`, which was taken from the file when it had the hash `file_hash`. The
  // file goes along unless it has since vanished, changed or outgrown the size limit.
  Result<UploadResult> UploadDocument(const Context& ctx, const model::LocalKBMeta& meta,
                                      const std::string& path, std::string_view file_hash) const;

 private:
  Result<std::string> Send(const Context& ctx, const http::MultipartBody& form) const;

  const config::Config& config_;
  const config::DeviceToken& token_;
  Clock& clock_;
  const http::Client client_;
};

}  // namespace loom::skerrit::connector
