#include <cstdlib>
#include <string>

#include "base/os/flags.h"
#include "protocol/build_info.h"
#include "skerrit/app/modes.h"
#include "skerrit/document/pdf_sandbox.h"

namespace loom::skerrit::app {
namespace {

struct Flags {
  std::string config;
  bool version = false;
  bool init = false;
  std::string activate;
};

Result<void> RunMode(const Flags& flags) {
  if (flags.version) {
    fmt::print("{}", protocol::VersionBanner("skerrit"));
    return {};
  }
  if (flags.init) return WriteTemplate();
  if (!flags.activate.empty()) return SaveActivationCode(flags.config, flags.activate);
  return RunNode(flags.config);
}

}  // namespace
}  // namespace loom::skerrit::app

int main(int argc, char** argv) {
  if (const auto extracted = loom::skerrit::document::ServePdfExtraction()) return *extracted;
  loom::skerrit::app::Flags flags;
  loom::os::FlagSet command_line("skerrit");
  command_line.Add("config", flags.config, "配置文件路径（默认查找 ./configs/config.toml）");
  command_line.Add("version", flags.version, "显示版本信息");
  command_line.Add("init", flags.init, "初始化配置文件到当前目录后退出");
  command_line.Add("activate", flags.activate, "输入激活码并保存到配置文件");
  if (const auto status = command_line.ParseCommandLine(argc, argv)) return *status;

  const auto outcome = loom::skerrit::app::RunMode(flags);
  if (outcome) return EXIT_SUCCESS;
  fmt::print(stderr, "{}\n", outcome.error());
  return EXIT_FAILURE;
}
