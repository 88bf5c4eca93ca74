#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::markitdown {

inline constexpr std::string_view kDefaultUploadDir = "./data/chat-uploads";

struct Options {
  std::string python = "python";
  Duration timeout = std::chrono::seconds(60);
  std::string upload_dir;  // Empty means kDefaultUploadDir.

  std::string UploadFolder() const {
    return upload_dir.empty() ? std::string(kDefaultUploadDir) : upload_dir;
  }
};

// Stores uploaded files and turns documents into text for a model. All but plain text goes through
// the outside program `python -m markitdown`. Thread-safe.
class MarkitdownService {
 public:
  MarkitdownService(Options options, const Clock& clock);

  // Gives the path of a new file named after the time and `file_name`. Never replaces a file. The
  // files, which are what users sent, are their owner's alone, as is a folder made for them.
  Result<std::string> SaveUpload(std::string_view file_name, std::string_view content) const;
  // Gives the path of a new file, kept so, of a file that the caller reads and then removes: it
  // has a draft's name with the extension of `file_name` (os::DraftBeside), so that what a process
  // ended meanwhile leaves of it goes with the folder's drafts (os::RemoveDrafts).
  Result<std::string> SaveDraft(std::string_view file_name, std::string_view content) const;

  // The text is valid UTF-8 without NUL. When the converter fails, a file that already is such
  // text stands for itself.
  Result<std::string> ParseFile(const Context& ctx, std::string_view path) const;

 private:
  Result<std::string> CallMarkitdown(const Context& ctx, const std::string& path) const;

  Options options_;
  const Clock& clock_;
};

}  // namespace loom::markitdown
