/*
 * Stores generated media, from base64 text or from a provider's URL. Both ways write a draft
 * through Create and name it through Keep; a return in between destroys the NewFile, whose
 * ScopeExit removes the draft. An image is weighed against the project's bound by its size before
 * it is written, a download before and after its transfer.
 */
#include "corvane/media/media_store.h"

#include "base/crypto/encoding.h"
#include "base/http/wire/status_line.h"
#include "base/http/wire/url.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "corvane/media/media_paths.h"
#include "corvane/model/media_task.h"

namespace loom::corvane::media {
namespace {

// A WebP file holds "RIFF" in bytes 0 to 3, a length in 4 to 7 and "WEBP" in 8 to 11, hence the 12
// bytes. "RIFF" alone is not enough, as WAV files begin with it too.
Result<std::string_view> ImageExtByMagic(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.starts_with("\xff\xd8\xff")) return "jpg";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "webp";
  return Error("无法识别的图片格式（缺少 PNG/JPEG/WebP 魔数）");
}

Result<void> EnsureDir(std::string_view path) {
  TRY(os::MakeDirectories(path), "mkdir {} failed", path);
  return {};
}

Result<void> CopyBody(http::ResponseStream& body, os::File& file) {
  // An empty piece is the end of the body. A failed read returns through TRY, so a broken transfer
  // is not taken for a whole one.
  for (std::string piece; !(piece = TRY(body.Read())).empty();) TRY(file.Write(piece));
  return file.Close();
}

}  // namespace

Result<void> MediaStore::CheckRoom(const Context& ctx, std::string_view project_id) const {
  // Weighs zero more bytes, which asks only whether the project is past its bound already.
  TRY(room_.For(ctx, project_id, 0));
  return {};
}

Result<std::string> MediaStore::SaveBase64Image(const Context& ctx, std::string_view base64,
                                                std::string_view project_id) const {
  const std::string bytes = TRY(crypto::Base64Decode(base64), "decode base64 image failed");
  if (bytes.empty()) return Error("decoded image data is empty");
  // The extension follows the decoded bytes, whatever format the provider was asked for.
  const std::string_view extension = TRY(ImageExtByMagic(bytes));
  const FileName name{OutputDir(model::MediaType::kImage, project_id), "img", extension};

  // Held in a variable so that it lives until the image has its final name.
  const auto room = TRY(room_.For(ctx, project_id, bytes.size()), "save image failed");
  TRY(EnsureDir(name.folder), "ensure image dir failed");
  NewFile image = TRY(Create(name), "write image file failed");
  TRY(image.file.Write(bytes), "write image file failed");
  // Closed before Keep, so that an error on closing is met while the file is still a draft.
  TRY(image.file.Close(), "write image file failed");
  return TRY(Keep(image, name), "write image file failed");
}

Result<std::string> MediaStore::Download(const std::string& url, std::string_view project_id,
                                         const FileName& name) const {
  // The store's own context, which Stop cancels; Download takes none from its caller.
  const Context& ctx = downloads_.context();
  // Its size is known once it is whole: a project past its bound already fetches nothing.
  TRY(CheckRoom(ctx, project_id), "download file failed");
  TRY(EnsureDir(name.folder), "ensure dir failed");
  http::ResponseStream answer =
      TRY(client_.Open(downloads_.context(), http::GetRequest(url)), "download file failed");
  // Checked before Create, so that the body of an error answer is not stored as media.
  if (answer.status != 200) {
    return Errorf("download returned non-200 status: {}", http::StatusLine(answer.status));
  }
  NewFile download = TRY(Create(name), "create file failed");
  TRY(CopyBody(answer, download.file), "write file failed");
  // It lies in the project's media folder, which counts whole.
  TRY(CheckRoom(ctx, project_id), "download file failed");
  std::string path = TRY(Keep(download, name), "write file failed");
  // The rest of the URL is the key to the file.
  const std::string origin = http::Url::Parse(url).value_or(http::Url{}).Origin();
  log::Info("media file downloaded", {{"url", origin}, {"save_path", path}});
  return path;
}

Result<MediaStore::NewFile> MediaStore::Create(const FileName& name) const {
  const std::string draft = os::DraftBeside(os::JoinPath(name.folder, name.prefix));
  os::File file = TRY(os::File::Open(draft, os::File::Access::kCreateNew));
  // The lambda copies the path, since it runs after `draft` has gone out of scope.
  return NewFile{draft, std::move(file), ScopeExit([draft] { std::ignore = os::Remove(draft); })};
}

// A name that is taken moves on to the next millisecond.
Result<std::string> MediaStore::Keep(NewFile& made, const FileName& name) const {
  // If "img_1700000000000.png" is taken, "img_1700000000001.png" is tried next, so a stamp may run
  // ahead of the clock. Any error other than a taken name ends the loop.
  for (int64_t stamp = clock_.Now().UnixMilli();; ++stamp) {
    std::string path =
        os::JoinPath(name.folder, fmt::format("{}_{}.{}", name.prefix, stamp, name.extension));
    const Result<void> named = os::NameDraft(made.path, path);
    if (named) {
      made.removal.Dismiss();
      return path;
    }
    if (!named.error().Is(ErrorKind::kAlreadyExists)) return named.error();
  }
}

}  // namespace loom::corvane::media
