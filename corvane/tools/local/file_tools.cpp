#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/directory.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "corvane/tools/local/handlers.h"

namespace loom::corvane::tools {
namespace {

constexpr size_t kMaxFileBytes = 100'000;
constexpr size_t kMaxListedSeparators = 5;

struct ReadArguments {
  std::string path;
};
JSON_FIELDS(ReadArguments, path);

struct WriteArguments {
  std::string path;
  std::string content;
};
JSON_FIELDS(WriteArguments, path, content);

struct ListArguments {
  std::string path;
  bool recursive = false;
};
JSON_FIELDS(ListArguments, path, recursive);

std::string_view KindOf(const os::FileInfo& entry) { return entry.is_directory() ? "dir" : "file"; }

// `relative` leads from the listed directory, held, to the entry.
bool IsForeign(const LocalCall& call, const os::FileInfo& entry, const WorkspacePath& listed,
               std::string_view relative) {
  return entry.is_directory() &&
         call.sandbox.IsSiblingProject(call.ctx, os::JoinPath(listed.real, relative));
}

Result<std::string> ListFlat(const LocalCall& call, const WorkspacePath& dir) {
  const auto listed =
      TRY(call.sandbox.HoldWorkspaceFolder(call.ctx, dir, dir.relative), "read dir");
  const auto entries = TRY(listed.folder.List(), "read dir");
  std::string listing;
  for (const os::FileInfo& entry : entries) {
    if (!IsForeign(call, entry, listed, entry.name))
      listing += fmt::format("[{}] {} ({} bytes)\n", KindOf(entry), entry.name, entry.size);
  }
  return listing;
}

// A directory that does not exist lists as nothing, as one whose entries cannot be read.
Result<std::string> ListRecursive(const LocalCall& call, const WorkspacePath& dir) {
  auto held = call.sandbox.HoldWorkspaceFolder(call.ctx, dir, dir.relative);
  if (!held && held.error().Is(ErrorKind::kNotFound)) return std::string();
  const auto listed = TRY(std::move(held), "walk dir");
  std::string listing;
  const auto visit = [&](const os::FileInfo& entry) {
    const std::string relative =
        os::RelativePath(listed.folder.path(), entry.path).value_or(entry.name);
    if (CountOccurrences(os::ToSlash(relative), "/") > kMaxListedSeparators ||
        IsForeign(call, entry, listed, relative)) {
      return os::WalkStep::kSkipDirectory;
    }
    listing += fmt::format("[{}] {}\n", KindOf(entry), relative);
    return os::WalkStep::kContinue;
  };
  TRY(listed.folder.Walk({}, visit), "walk dir");
  return listing;
}

}  // namespace

Result<std::string> ReadLocalFile(const LocalCall& call) {
  const auto arguments = TRY(llm::DecodeArguments<ReadArguments>(call.arguments));
  const auto path = TRY(call.Hold(arguments.path));
  os::File file = TRY(call.sandbox.OpenWorkspaceFile(call.ctx, path), "read file");
  const std::string content = TRY(os::ReadFilePart(file, kMaxFileBytes + kCutMargin), "read file");
  return BoundedText(content, kMaxFileBytes, "\n... [file truncated]");
}

Result<std::string> WriteLocalFile(const LocalCall& call) {
  const auto arguments = TRY(llm::DecodeArguments<WriteArguments>(call.arguments));
  const auto path = TRY(call.Hold(arguments.path));
  const auto room =
      TRY(call.sandbox.RoomFor(call.ctx, path, arguments.content.size()), "write file");
  const os::Folder parent =
      TRY(call.sandbox.MakeWorkspaceFolder(call.ctx, path, path.parent()), "create dir");
  TRY(call.sandbox.WriteWorkspaceFile(call.ctx, path, parent, arguments.content, room),
      "write file");
  return fmt::format("File written: {} ({} bytes)", path.real, arguments.content.size());
}

Result<std::string> ListLocalFiles(const LocalCall& call) {
  const auto arguments =
      TRY(llm::DecodeArguments<ListArguments>(IsBlank(call.arguments) ? "{}" : call.arguments));
  const auto dir = TRY(call.Hold(arguments.path));
  return RepairUtf8(TRY(arguments.recursive ? ListRecursive(call, dir) : ListFlat(call, dir)));
}

}  // namespace loom::corvane::tools
