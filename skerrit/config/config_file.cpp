#include "skerrit/config/config_file.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "skerrit/config/toml_form.h"

namespace loom::skerrit::config {
namespace {

Result<void> Validate(const Config& config) {
  if (config.server.base_url.empty()) {
    return Error("server.base_url 必须配置（项目服务器 WSS 地址）");
  }
  if (config.server.token.empty() && config.edge.activation_code.empty()) {
    return Error("需要配置 server.token 或 edge.activation_code 之一");
  }
  if (config.database.path.empty()) return Error("database.path 不能为空");
  return {};
}

Result<std::string> RealPath(std::string_view path) {
  return os::ResolveReal(TRY(os::AbsolutePath(path)));
}

void NormalizeWatchDirs(std::vector<std::string>& folders) {
  for (std::string& folder : folders) {
    if (!IsBlank(folder)) folder = RealPath(folder).value_or(folder);
  }
}

Result<Config> DecodeFile(std::string_view path) { return DecodeToml(TRY(os::ReadFile(path))); }

}  // namespace

std::string Locate(std::string_view given, std::string_view fallback) {
  if (!given.empty()) return std::string(given);
  for (const std::string_view path : {kStandardPath, kWorkingDirectoryPath}) {
    if (os::Exists(path)) return std::string(path);
  }
  if (const auto home = os::HomeDirectory()) {
    std::string personal = os::JoinPath(*home, ".loomworks", "skerrit.toml");
    if (os::Exists(personal)) return personal;
  }
  return std::string(fallback);
}

Result<Config> DecodeFileNoValidate(std::string_view path) {
  if (!os::Exists(path)) return Config();
  return TRY(DecodeFile(path), "decode config {} failed", path);
}

Result<Config> Load(std::string_view path) {
  Config config = TRY(DecodeFileNoValidate(path));
  TRY(Validate(config));
  NormalizeWatchDirs(config.scan.watch_dirs);
  return config;
}

Result<void> Save(const Config& config, std::string_view path) {
  const std::string text = TRY(EncodeToml(config), "encode config failed");
  TRY(os::MakeDirectories(os::DirName(path)), "create config dir failed");
  TRY(os::WriteFileAtomic(path, text, os::kPrivateFileMode), "create config file failed");
  return {};
}

}  // namespace loom::skerrit::config
