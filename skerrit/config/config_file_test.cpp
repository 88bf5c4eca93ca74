#include "skerrit/config/config_file.h"

#include <gmock/gmock.h>

#include "base/os/directory.h"
#include "skerrit/config/toml_form.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::skerrit::config {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(ConfigFileTest, RefusesWhatIsMissingOrMistyped) {
  const test::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"", "server.base_url 必须配置"},
      {"server.base_url = 'ws://e'", "需要配置 server.token 或 edge.activation_code 之一"},
      {"server = {base_url = 'ws://e', token = 't'}\ndatabase.path = ''", "database.path 不能为空"},
      {"server.base_url = 'ws://e'\nedge = {activation_code = 'c', unknown = 1}", "<no error>"},
      {"[edge", "failed: line 1"},
      {"edge = 1", "edge: expected a table"},
      {"scan.enabled = 1", "scan.enabled: incompatible type"},
      {"scan.watch_dirs = [1]", "scan.watch_dirs: incompatible type"},
      {"llm.timeout = 'soon'", "llm.timeout: "},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_THAT(test::ErrorText(Load(dir.Write("c.toml", text))), HasSubstr(error)) << text;
  }
}

// As the servers do with theirs, the node names at start what its file holds that it does not
// take, and a duration that is a bare number, which is read as nanoseconds.
TEST(ConfigFileTest, NamesUnknownKeysAndBareNumberDurations) {
  const Config config =
      MUST(DecodeToml("top = 1\n[server]\nbase_ur1 = 'ws://e'\nheartbeat_interval = 30\n"
                      "[scan.doc_sources]\nany = 'Docs'\n[serve]\nx = 1\n[edge]\nzzz = 1\n"));
  EXPECT_EQ(config.server.heartbeat_interval, Duration(30));
  EXPECT_THAT(config.warnings,
              ElementsAre("server.heartbeat_interval: 30 is taken as 30 nanoseconds; write a "
                          "duration such as \"30s\"",
                          "edge.zzz: no such key", "serve: no such section; did you mean server?",
                          "server.base_ur1: no such key; did you mean server.base_url?",
                          "top: no such key"));
  EXPECT_THAT(
      MUST(DecodeToml("server.heartbeat_interval = '30s'\nedge.device_name = 'a'")).warnings,
      testing::IsEmpty());
}

TEST(ConfigFileTest, WhatIsSavedReadsBackTheSame) {
  const test::TempDir dir;
  Config config = MUST(DecodeToml("server.heartbeat_interval = 45000000000"));
  config.edge.device_name = "前台 \"A\"\n\x7f";
  config.scan.watch_dirs = {R"(C:\文档\new)"};
  config.scan.doc_sources = {{"人事 a.b", "Docs/HR"}};
  ASSERT_OK(Save(config, dir.Path("new/c.toml")));
  EXPECT_THAT(dir.Read("new/c.toml"), HasSubstr("\n  heartbeat_interval = \"45s\"\n"));

  const Config read = MUST(DecodeFileNoValidate(dir.Path("new/c.toml")));
  EXPECT_EQ(read.edge.device_name, config.edge.device_name);
  EXPECT_EQ(read.scan.watch_dirs, config.scan.watch_dirs);
  EXPECT_EQ(read.scan.doc_sources, config.scan.doc_sources);

  config.edge.device_name = "\xff";
  EXPECT_THAT(test::ErrorText(Save(config, dir.Path("new/c.toml"))),
              HasSubstr("encode config failed"));
  EXPECT_OK(DecodeFileNoValidate(dir.Path("new/c.toml")));
}

TEST(ConfigFileTest, WatchedFoldersAreRealPathsAndNeverBlank) {
  const test::TempDir dir;
  ASSERT_OK(os::MakeDirectory(dir.Path("real")));
  std::filesystem::create_directory_symlink(dir.Path("real"), dir.Path("link"));
  const Config config{.server = {.base_url = "ws://e", .token = "t"},
                      .scan = {.watch_dirs = {"", dir.Path("link/later"), " "}}};
  ASSERT_OK(Save(config, dir.Path("c.toml")));
  EXPECT_THAT(MUST(Load(dir.Path("c.toml"))).scan.WatchedFolders(),
              ElementsAre(dir.Path("real/later")));
}

}  // namespace
}  // namespace loom::skerrit::config
