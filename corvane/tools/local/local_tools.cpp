#include "corvane/tools/local/local_tools.h"

#include "corvane/tools/local/handlers.h"

namespace loom::corvane::tools {

void RegisterLocalTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                        const LocalToolsConfig& config) {
  using llm::Param, llm::Schema;
  const auto bound = [&](auto* handler) -> llm::ToolHandler {
    return [handler, &sandbox, config](const Context& ctx, std::string_view arguments) {
      return handler({ctx, arguments, sandbox, config});
    };
  };

  registry.Register(
      "execute_command", "在服务器上执行 shell 命令。命令在工作目录中执行，有超时限制。",
      Schema({Param::String("command", "要执行的命令").Required(),
              Param::String("workdir", "工作目录（可选，默认为工作区根；必须位于工作区内）")}),
      bound(ExecuteCommand));
  registry.Register(
      "read_file", "读取服务器上的文件内容。",
      Schema({Param::String("path", "文件路径（相对工作目录，或位于工作目录内的绝对路径）")
                  .Required()}),
      bound(ReadLocalFile));
  registry.Register(
      "write_file", "写入或创建文件。如果文件存在则覆盖。",
      Schema({Param::String(
                  "path", "文件路径（相对工作目录，或位于工作目录内的绝对路径；工作区外一律拒绝）")
                  .Required(),
              Param::String("content", "文件内容").Required()}),
      bound(WriteLocalFile));
  registry.Register("list_files", "列出指定目录下的文件和子目录。",
                    Schema({Param::String("path", "目录路径（默认为工作目录）"),
                            Param::Boolean("recursive", "是否递归列出（默认 false）")}),
                    bound(ListLocalFiles));
  if (config.kestrix_binary.empty()) return;
  registry.Register("run_kestrix",
                    "调用 AI 命令行工具 kestrix 执行复杂任务。kestrix 是自动化编码与任务执行工具，"
                    "适合需要多步迭代的复杂任务，如重构代码、修复缺陷、搭建项目。",
                    Schema({Param::String("goal", "任务目标描述（越详细越好）").Required()}),
                    bound(RunKestrix));
}

}  // namespace loom::corvane::tools
