/*
 * Runs whole messages through Envelope::Shown and compares the exact text, both for what must be
 * cut and for what must stay.
 */
#include "base/http/envelope.h"

#include <gtest/gtest.h>

namespace loom::http {
namespace {

TEST(EnvelopeTest, AnAnswerShowsNeitherTheDatabasesCodeNorTheHostsFolders) {
  // One folder lies inside the other and ends in a slash. Cutting the shorter one first would
  // leave "work/project/app-1/TAD.md" where "app-1/TAD.md" is expected.
  const Envelope envelope{.shown_from = {"/srv/data/engine", "/srv/data/engine/work/project/"}};
  // Each pair is the message and what is shown of it. "(SQLSTATE 2200)" stays because the pattern
  // needs five characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"删除失败: ERROR: value \"9223372036854775808\" is out of range for type bigint (SQLSTATE "
       "22003)",
       "删除失败: ERROR: value \"9223372036854775808\" is out of range for type bigint"},
      {"read TAD.md: open /srv/data/engine/work/project/app-1/TAD.md: no such file or directory",
       "read TAD.md: open app-1/TAD.md: no such file or directory"},
      {"open /srv/data/engine/logs/a.log and /srv/data/engine/work/x",
       "open logs/a.log and work/x"},
      {"cannot list /srv/data/engine: denied", "cannot list .: denied"},
      // Other folders whose names begin or end as these do are no paths in them.
      {"open /srv/data/engine2/x, /srv/data/engine.old/y, /old/srv/data/engine/z",
       "open /srv/data/engine2/x, /srv/data/engine.old/y, /old/srv/data/engine/z"},
      {"(SQLSTATE 2200)", "(SQLSTATE 2200)"},
      {"「标题」不能为空", "「标题」不能为空"},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(envelope.Shown(message), shown) << message;
  // The root folder trims to an empty string and is skipped, so absolute paths keep their leading
  // slash.
  EXPECT_EQ(Envelope{.shown_from = {"/"}}.Shown("open /etc/x"), "open /etc/x");
}

}  // namespace
}  // namespace loom::http
