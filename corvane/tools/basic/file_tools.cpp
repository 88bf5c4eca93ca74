#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/wildcard.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/basic/basic_tools.h"

namespace loom::corvane::tools {
namespace {

using llm::Param;

constexpr int64_t kLargeFileBytes = 200 << 10;
constexpr int64_t kLargeFileLines = 200;

Result<std::string> FileRead(const Sandbox& sandbox, const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const auto path = TRY(sandbox.HoldWorkspacePathIn(ctx, TRY(RequiredArg(arguments, "path"))));
  os::File file = TRY(sandbox.OpenWorkspaceFile(ctx, path), "cannot access file");
  const int64_t size = TRY(file.Info(), "cannot access file").size;
  const std::string content = TRY(os::ReadFile(file), "read file");
  const int64_t total = std::ranges::count(content, '\n') + 1;

  const double start = arguments["start_line"].Double();
  const double end = arguments["end_line"].Double();
  const bool cut = size > kLargeFileBytes && start == 0 && end == 0;
  const int64_t first = std::max<int64_t>(TruncateToInt(start), 1);
  const int64_t last = std::min(total, cut       ? kLargeFileLines
                                       : end > 0 ? TruncateToInt(end)
                                                 : total);
  if (first > total) return Errorf("start_line {} exceeds total lines {}", first, total);

  std::string listing;
  std::string_view rest = content;
  for (int64_t number = 1; number <= last; ++number) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    if (number >= first) listing += fmt::format("{:6}\t{}\n", number, line);
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  if (cut) {
    listing += fmt::format(
        "\n[文件较大 ({} bytes)，仅显示前 {} 行，共 {} 行。可指定 start_line/end_line 读取更多]",
        size, last, total);
  }
  return listing;
}

Result<std::string> FileWrite(const Sandbox& sandbox, const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const auto path = TRY(sandbox.HoldWorkspacePathIn(ctx, TRY(RequiredArg(arguments, "path"))));
  const std::string content = arguments["content"].String();
  const auto room = TRY(sandbox.RoomFor(ctx, path, content.size()), "write file");
  const os::Folder parent =
      TRY(sandbox.MakeWorkspaceFolder(ctx, path, path.parent()), "create parent dir");
  TRY(sandbox.WriteWorkspaceFile(ctx, path, parent, content, room), "write file");
  return fmt::format("写入成功: {} ({} bytes)", path.real, content.size());
}

std::string EntryPrefix(const os::FileInfo& entry) {
  if (entry.is_directory()) return "[DIR] ";
  return entry.modified.IsZero() ? "[     ?] " : fmt::format("[{:6}] ", entry.size);
}

Result<std::string> FileList(const Sandbox& sandbox, const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const auto dir = TRY(sandbox.HoldWorkspacePathIn(ctx, TRY(RequiredArg(arguments, "dir"))));
  const std::string pattern = arguments["pattern"].String();
  std::string listing;
  int64_t count = 0;
  const auto listed = TRY(sandbox.HoldWorkspaceFolder(ctx, dir, dir.relative), "read dir");
  for (const os::FileInfo& entry : TRY(listed.folder.List(), "read dir")) {
    if (!pattern.empty() && !os::MatchesWildcard(pattern, entry.name)) continue;
    if (entry.is_directory() &&
        sandbox.IsSiblingProject(ctx, os::JoinPath(listed.real, entry.name)))
      continue;
    listing += EntryPrefix(entry) + entry.name + "\n";
    ++count;
  }
  return fmt::format("{}\n共 {} 项", listing, count);
}

}  // namespace

void RegisterFileTools(llm::ToolRegistry& registry, const Sandbox& sandbox) {
  registry.Register(
      "file_read",
      "读取文件内容。支持按行号范围读取。大文件(>200KB)默认只读前200行。返回带行号的内容。",
      llm::Schema({Param::String("path", "文件路径（绝对或相对路径）").Required(),
                   Param::Integer("start_line", "起始行号（从1开始），可选"),
                   Param::Integer("end_line", "结束行号（包含），可选")}),
      std::bind_front(FileRead, std::cref(sandbox)));
  registry.Register("file_write",
                    "写入文件（覆盖模式）。如果文件不存在则创建，存在则覆盖。自动创建父目录。",
                    llm::Schema({Param::String("path", "文件路径").Required(),
                                 Param::String("content", "文件内容").Required()}),
                    std::bind_front(FileWrite, std::cref(sandbox)));
  registry.Register("file_list", "列出目录内容。支持通配符过滤（如 *.go）。",
                    llm::Schema({Param::String("dir", "目录路径").Required(),
                                 Param::String("pattern", "通配符过滤，如 *.go，可选")}),
                    std::bind_front(FileList, std::cref(sandbox)));
}

}  // namespace loom::corvane::tools
