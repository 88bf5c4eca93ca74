/*
 * Stores uploads under flattened names and turns files into text. ParseFile reads .txt and .md
 * itself and hands the rest to CallMarkitdown, which runs the converter as a child process and
 * falls back to the file's own content. The save methods create files exclusively, so an existing
 * file is not overwritten. No method changes a member after construction.
 */
#include "base/markitdown/markitdown_service.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/run.h"

namespace loom::markitdown {
namespace {

// With the time stamp and a suffix, a name stays within the 255 bytes of common file systems.
constexpr size_t kMaxNameBytes = 220;
constexpr size_t kSuffixBytes = 4;

// The end of a long name is kept, for its extension.
std::string FlatName(std::string_view file_name) {
  // With both kinds of separator replaced, "../a.pdf" becomes ".._a.pdf", a single name that
  // cannot lead out of the folder.
  return TailBytes(ReplaceAll(ReplaceAll(RepairUtf8(file_name), "/", "_"), "\\", "_"),
                   kMaxNameBytes);
}

// The suffix goes before the extension, which ParseFile needs to choose its way: "a.pdf" becomes
// "a_<hex>.pdf".
std::string WithUniqueSuffix(const std::string& path) {
  const std::string extension = os::Extension(path);
  return fmt::format("{}_{}{}", TrimSuffix(path, extension), crypto::RandomHex(kSuffixBytes),
                     extension);
}

}  // namespace

MarkitdownService::MarkitdownService(Options options, const Clock& clock)
    : options_(std::move(options)), clock_(clock) {
  // Settles the default once, so that the methods can use upload_dir as it is.
  options_.upload_dir = options_.UploadFolder();
}

Result<std::string> MarkitdownService::SaveUpload(std::string_view file_name,
                                                  std::string_view content) const {
  TRY(os::MakeDirectories(options_.upload_dir, os::kPrivateDirectoryMode), "create upload dir");
  std::string path = os::JoinPath(options_.upload_dir,
                                  clock_.Now().Format("%Y%m%d_%H%M%S_") + FlatName(file_name));
  Result<void> written = os::WriteFileExclusive(path, content, os::kPrivateFileMode);
  // Two uploads of one name within a second ask for the same path, and the exclusive creation
  // decides which gets it. Only this error is worth another name; others, and a second collision,
  // are returned below.
  if (!written && written.error().Is(ErrorKind::kAlreadyExists)) {
    path = WithUniqueSuffix(path);
    written = os::WriteFileExclusive(path, content, os::kPrivateFileMode);
  }
  TRY(written, "write file");
  return path;
}

Result<std::string> MarkitdownService::SaveDraft(std::string_view file_name,
                                                 std::string_view content) const {
  TRY(os::MakeDirectories(options_.upload_dir, os::kPrivateDirectoryMode), "create upload dir");
  std::string path = os::DraftBeside(os::JoinPath(options_.upload_dir, FlatName(file_name)));
  TRY(os::WriteFileExclusive(path, content, os::kPrivateFileMode), "write file");
  return path;
}

Result<std::string> MarkitdownService::ParseFile(const Context& ctx, std::string_view path) const {
  const std::string absolute = TRY(os::AbsolutePath(path), "resolve path");
  TRY(os::Stat(absolute), "file not found");
  // The extension is compared in lower case, so "NOTES.TXT" counts as plain text; ".markdown" does
  // not.
  if (IsOneOf(ToLower(os::Extension(absolute)), {".txt", ".md"})) {
    return MarkUnstorable(TRY(os::ReadFile(absolute), "read file"));
  }
  return CallMarkitdown(ctx, absolute);
}

Result<std::string> MarkitdownService::CallMarkitdown(const Context& ctx,
                                                      const std::string& path) const {
  const Time started = clock_.Now();
  const auto run = os::Run(ctx.WithTimeout(options_.timeout),
                           {.program = options_.python, .args = {"-m", "markitdown", path}});
  const Duration took = clock_.Now() - started;
  // True means that the run succeeded; a failure has been logged by the time the code goes on
  // below.
  if (log::WarnIfFailed(run.outcome, "markitdown parse failed",
                        {{"file", path}, {"stderr", run.err.text}, {"duration", took}})) {
    log::Debug("markitdown parse success",
               {{"file", path}, {"output_len", run.out.text.size()}, {"duration", took}});
    return MarkUnstorable(run.out.text);
  }

  auto raw = os::ReadFile(path);
  // Unlike a .txt file, the content is not repaired here but refused, since a binary document with
  // its bad bytes replaced would pass for text. If the file cannot be read, the converter's error
  // is still the one returned.
  if (!raw || !IsValidUtf8(*raw) || raw->contains('\0')) {
    return Errorf("markitdown failed: {}, stderr: {}", run.outcome.error(),
                  MarkUnstorable(run.err.text));
  }
  log::Info("fallback to raw read", {{"file", path}});
  return raw;
}

}  // namespace loom::markitdown
