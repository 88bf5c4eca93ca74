#include "skerrit/connector/uploader.h"

#include "base/crypto/digest.h"
#include "base/http/client/errors.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "protocol/edge_message.h"
#include "skerrit/connector/engine_url.h"

namespace loom::skerrit::connector {
namespace {

constexpr Duration kRetryStep = 2s;
constexpr size_t kMaxAnswerBytes = 1 << 20;

struct LoadedFile {
  std::string bytes;
  std::string hash;
};

// Reads the file once, so that the declared hash is that of the bytes sent.
Result<LoadedFile> Load(const std::string& path) {
  LoadedFile file{.bytes = TRY(os::ReadFile(path), "compute hash failed")};
  file.hash = crypto::Sha256Hex(file.bytes);
  return file;
}

http::MultipartBody FileForm(const std::string& path, const LoadedFile& file) {
  http::MultipartBody form;
  form.AddFile("file", os::BaseName(path), file.bytes);
  form.AddField("file_hash", file.hash).AddField("file_path", path);
  return form;
}

http::MultipartBody TextForm(const std::string& path, std::string_view text) {
  http::MultipartBody form;
  form.AddField("file_hash", crypto::Sha256Hex(text)).AddField("file_path", path);
  return form;
}

// A status of success is not enough: a proxy's login page has one too.
Result<std::string> AcceptedBody(const Result<http::ClientResponse>& answer) {
  if (!answer) return answer.error();
  if (!answer->ok()) return Errorf("upload failed with status {}", answer->status);
  const Json envelope = Json::ParseOrNull(answer->body);
  if (!envelope.IsObject()) return Error("upload answer is not a JSON object");
  if (envelope.Has("code") && envelope["code"].Int(-1) != 0) {
    return Errorf("upload rejected with code {}: {}", envelope["code"],
                  envelope["message"].String());
  }
  return answer->body;
}

bool IsRefusal(const Result<http::ClientResponse>& answer) {
  return answer && answer->status >= 400 && answer->status < 500;
}

UploadResult ParseUploadResponse(std::string_view body) {
  const Json envelope = Json::ParseOrNull(body);
  const Json& data = envelope["data"]["doc_id"].String().empty() ? envelope : envelope["data"];
  return {data["doc_id"].String(), data["chunk_count"].Int()};
}

}  // namespace

Uploader::Uploader(const config::Config& config, const config::DeviceToken& token, Clock& clock)
    : config_(config), token_(token), clock_(clock), client_({.timeout = config.upload.timeout}) {}

Result<std::string> Uploader::UploadFile(const Context& ctx, const std::string& path) const {
  const http::MultipartBody form = FileForm(path, TRY(Load(path)));
  return Send(ctx, form);
}

Result<UploadResult> Uploader::UploadDocument(const Context& ctx, const model::LocalKBMeta& meta,
                                              const std::string& path,
                                              std::string_view file_hash) const {
  http::MultipartBody form = TextForm(path, meta.content);
  if (const auto info = os::Stat(path); info && !config_.scan.ExceedsMaxSize(info->size)) {
    const LoadedFile file = TRY(Load(path));
    if (file.hash == file_hash) form = FileForm(path, file);
  }
  form.AddField("meta",
                json::Encode(protocol::UploadMeta{meta.title, meta.source_type, meta.content,
                                                  meta.kb_scope, meta.kb_id, meta.doc_source}));
  return ParseUploadResponse(TRY(Send(ctx, form)));
}

Result<std::string> Uploader::Send(const Context& ctx, const http::MultipartBody& form) const {
  const std::string url = HttpUrl(config_.server, protocol::kEdgeUploadPath);
  for (int64_t retry = 1;; ++retry) {
    const auto answer =
        client_.Do(ctx, form.PostTo(url).With("Authorization", token_.Bearer()), kMaxAnswerBytes);
    if (!answer && answer.error().Is(http::kErrUnsendable)) {
      return answer.error().Wrap("create request failed");
    }
    Result<std::string> body = AcceptedBody(answer);
    if (body || IsRefusal(answer) || retry > config_.upload.max_retries) return body;
    TRY(clock_.Sleep(ctx, retry * kRetryStep));
    log::Debug("retrying upload", {{"attempt", retry}});
  }
}

}  // namespace loom::skerrit::connector
