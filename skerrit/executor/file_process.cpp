#include "skerrit/executor/file_process.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "skerrit/document/clean_text.h"
#include "skerrit/document/parser.h"
#include "skerrit/pathsafe/within_dirs.h"

namespace loom::skerrit::executor {
namespace {

Result<std::string> ResolveTarget(const config::ScanConfig& config, const std::string& target) {
  if (target.empty()) return Error("path is required for file_process");
  const auto path = pathsafe::ResolveWithinDirs(target, config.WatchedFolders());
  if (!path) {
    return Errorf("permission denied: path {} is outside configured watch_dirs", Quote(target));
  }
  if (const auto info = os::Stat(*path); info && config.ExceedsMaxSize(info->size)) {
    return Errorf("file {} exceeds max size of {} MB", Quote(target), config.max_file_size_mb);
  }
  return *path;
}

int64_t CountWords(std::string_view text) {
  int64_t words = 0;
  for (bool in_word = false; !text.empty();) {
    const DecodedChar next = DecodeFirstChar(text);
    text.remove_prefix(next.size);
    if (!in_word && !IsSpace(next.value)) ++words;
    in_word = !IsSpace(next.value);
  }
  return words;
}

Result<std::string> Analyze(const std::string& path) {
  const os::FileInfo info = TRY(os::Stat(path), "stat failed");
  Json figures = {{"path", path}, {"size", info.size}, {"ext", ToLower(os::Extension(path))}};
  if (const auto parsed = document::ParseDocument(path)) {
    figures.Merge({{"source_type", parsed->source_type},
                   {"title", parsed->title},
                   {"word_count", CountWords(parsed->text)},
                   {"char_count", CountChars(parsed->text)}});
  }
  return figures.Sorted().Encode();
}

}  // namespace

Result<std::string> FileProcess(const config::ScanConfig& config, const ExecutePayload& arguments) {
  const std::string path =
      TRY(ResolveTarget(config, FirstNonEmpty({arguments.path, arguments.directory})));
  const std::string& action = arguments.action;
  if (action == "analyze") return Analyze(path);
  if (!IsOneOf(action, {"", "extract_text", "convert"})) {
    return Errorf("unsupported action: {}", action);
  }
  const auto parsed = TRY(document::ParseDocument(path), "parse document failed");
  std::string text = document::CleanText(parsed.text);
  if (action != "convert") return text;
  return fmt::format("# {}\n\n*source_type: {}*\n\n{}", parsed.title, parsed.source_type, text);
}

}  // namespace loom::skerrit::executor
