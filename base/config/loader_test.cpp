/*
 * Exercises Load end to end on a small struct, with YAML written to a temporary folder and
 * variables set through ScopedEnv. The cases follow the layers: file over defaults, environment
 * over file, which variables count, and where the file is found. The rest covers refusals, which
 * must name the failing stage without quoting values, and the lines told for keys that no member
 * takes.
 */
#include "base/config/loader.h"

#include "testing/basics/assertions.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::config {
namespace {

using test::ErrorText;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

struct Server {
  int port = 8090;
  Duration timeout = 15s;
  bool debug = false;
  std::string secret;
  std::vector<std::string> origins = {"a"};
};
JSON_FIELDS(Server, port, timeout, debug, secret, origins);

struct Sample {
  Server server;
  std::map<std::string, double> prices = {{"1K", 0.2}, {"2K", 0.3}};
};
JSON_FIELDS(Sample, server, prices);

class LoaderTest : public ::testing::Test {
 protected:
  // An empty path makes Load search the two folders, first before second. server.debug is listed
  // as a zero default; server.secret is not, so its empty initial value counts as no default.
  Result<Sample> LoadFile(std::string path) const {
    return Load<Sample>({.path = std::move(path),
                         .search_directories = {dir_.Path("first"), dir_.Path("second")},
                         .environment_prefix = "T",
                         .zero_default_keys = {"server.debug"}});
  }
  Result<Sample> LoadYaml(std::string_view yaml) const {
    return LoadFile(dir_.Write("named.yaml", yaml));
  }

  test::TempDir dir_;
};

TEST_F(LoaderTest, LaysTheFileOverTheDefaults) {
  const Sample sample = MUST(LoadYaml(R"(
Server:
  PORT:
  timeout: 1m5s
  debug: T
  secret: 007
  origins: [x, "y,z"]
  unknown: {deep: [1]}
prices: {2k: "4", 8K: 0.5}
)"));
  // PORT matches port but has no value, so the default stays.
  EXPECT_EQ(sample.server.port, 8090);
  EXPECT_EQ(sample.server.timeout, 65s);
  EXPECT_TRUE(sample.server.debug);
  // Taken as written: the leading zeros would be lost if 007 passed through a number.
  EXPECT_EQ(sample.server.secret, "007");
  EXPECT_THAT(sample.server.origins, ElementsAre("x", "y,z"));
  // 1k is a default kept, 2k a default replaced by quoted text read as a number, and 8k an entry
  // that the file adds.
  EXPECT_THAT(sample.prices, ElementsAre(Pair("1k", 0.2), Pair("2k", 4), Pair("8k", 0.5)));
}

TEST_F(LoaderTest, LaysTheEnvironmentOverTheFile) {
  const ScopedEnv port("T_SERVER_PORT", "9000");
  const ScopedEnv timeout("T_SERVER_TIMEOUT", "");
  const ScopedEnv origins("T_SERVER_ORIGINS", "x,y");
  const ScopedEnv price("T_PRICES_1K", "1.5");
  const Sample sample = MUST(LoadYaml("server: {port: nonsense, timeout: 2s}"));
  // The file's port would fail to convert, so this also shows that an overridden file value is not
  // looked at.
  EXPECT_EQ(sample.server.port, 9000);
  EXPECT_EQ(sample.server.timeout, 2s);
  EXPECT_THAT(sample.server.origins, ElementsAre("x", "y"));
  EXPECT_EQ(sample.prices.at("1k"), 1.5);
}

TEST_F(LoaderTest, HonoursAVariableOnlyForAKeyWithADefaultOrInTheFile) {
  const ScopedEnv secret("T_SERVER_SECRET", "s");
  const ScopedEnv debug("T_SERVER_DEBUG", "1");
  const Sample sample = MUST(LoadYaml(""));
  EXPECT_EQ(sample.server.secret, "");
  EXPECT_TRUE(sample.server.debug);
  EXPECT_EQ(MUST(LoadYaml("server: {secret: ''}")).server.secret, "s");
  // A key without a value is still in the table, which is enough for its variable to count.
  EXPECT_EQ(MUST(LoadYaml("server:\n  secret:\n")).server.secret, "s");
}

TEST_F(LoaderTest, CountsNanosecondsOnlyForABareNumberInTheFile) {
  EXPECT_EQ(MUST(LoadYaml("server: {timeout: 30}")).server.timeout, 30ns);
  // Quoting makes the value text, which needs a unit; a variable's value is text as well.
  EXPECT_FALSE(LoadYaml("server: {timeout: '30'}"));
  const ScopedEnv timeout("T_SERVER_TIMEOUT", "30");
  EXPECT_THAT(ErrorText(LoadYaml("")),
              StartsWith("unmarshal config failed: server.timeout (from T_SERVER_TIMEOUT): "));
}

TEST_F(LoaderTest, SearchesInOrderUnlessAFileIsNamed) {
  EXPECT_EQ(MUST(LoadFile("")).server.port, 8090);
  // The folder searched last is filled first, so that each step shows a change of winner.
  dir_.Write("second/config.yaml", "server: {port: 2}");
  EXPECT_EQ(MUST(LoadFile("")).server.port, 2);
  dir_.Write("first/config.yaml", "server: {port: 1}");
  EXPECT_EQ(MUST(LoadFile("")).server.port, 1);
  // first/config.yaml exists by now, yet it does not stand in for a named file that is missing.
  EXPECT_THAT(ErrorText(LoadFile(dir_.Path("missing.yaml"))), StartsWith("read config failed: "));
}

TEST_F(LoaderTest, RefusesAFileThatCannotBeRead) {
  // In turn: broken syntax, a list at the top, two keys that meet in lower case, and a mapping
  // that contains itself, stopped by the depth limit.
  for (const char* yaml : {"a: [", "- 1", "a: 1\nA: 2", "a: &loop {b: *loop}"}) {
    EXPECT_THAT(ErrorText(LoadYaml(yaml)), StartsWith("read config failed: ")) << yaml;
  }
  EXPECT_THAT(ErrorText(LoadFile(dir_.Write("config.ini", ""))), HasSubstr("unsupported format"));
}

TEST_F(LoaderTest, RefusesAValueThatDoesNotFitWithoutQuotingIt) {
  // 99999999999 is past the range of a 32-bit int, and nan is parsed as a number but has no JSON
  // form.
  for (const char* yaml :
       {"server: hunter2", "server: {port: hunter2}", "server: {port: 99999999999}",
        "server: {port: {a: 1}}", "server: {debug: hunter2}", "server: {timeout: hunter2}",
        "server: {secret: [hunter2]}", "server: {origins: [[a]]}", "prices: {1k: nan}"}) {
    SCOPED_TRACE(yaml);
    const std::string error = ErrorText(LoadYaml(yaml));
    EXPECT_THAT(error, StartsWith("unmarshal config failed: "));
    EXPECT_THAT(error, Not(HasSubstr("hunter2")));
  }
}

TEST_F(LoaderTest, TellsEachKeyAndSectionThatNoMemberTakesWithTheNearestKnownOne) {
  std::vector<std::string> unknown = {"left from before"};
  const Sample sample = MUST(Load<Sample>({.path = dir_.Write("typos.yaml", R"(
srever: {port: 1, debug: true}
server:
  port: 2
  timout: 1s
  Origin: [b]
  secrte: x
  verbose: true
  prices: {1k: 1}
prices: {any: 1}
unrelated:
)")},
                                          &unknown));
  EXPECT_EQ(sample.server.port, 2);
  EXPECT_EQ(sample.server.timeout, 15s);
  // Sorted by key, not in file order. srever holds two keys but gives one line, and prices.any
  // gives none, being below a map.
  EXPECT_THAT(unknown, ElementsAre("server.origin: no such key; did you mean server.origins?",
                                   "server.prices: no such section",
                                   "server.secrte: no such key; did you mean server.secret?",
                                   "server.timout: no such key; did you mean server.timeout?",
                                   "server.verbose: no such key",
                                   "srever: no such section; did you mean server?",
                                   "unrelated: no such key"));

  MUST(Load<Sample>({.path = dir_.Write("clean.yaml", "server: {port: 1}\nprices: {9k: 1}")},
                    &unknown));
  EXPECT_THAT(unknown, ElementsAre());
}

}  // namespace
}  // namespace loom::config
