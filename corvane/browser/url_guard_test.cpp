/*
 * Exercises AllowedUrl through the start of its error texts, which ties each refused URL to the
 * rule that should catch it.
 */
#include "corvane/browser/url_guard.h"

#include <gmock/gmock.h>

#include "testing/basics/assertions.h"

namespace loom::corvane::browser {
namespace {

TEST(UrlGuardTest, RefusesEveryWayToThisMachineAndItsNetwork) {
  const std::pair<std::string, std::vector<std::string>> refusals[] = {
      {"access to ",
       {"http://LOCALHOST", "http://a.localhost.", "http://127.0.0.2", "http://127.1", "http://0",
        "http://2130706433", "http://0x7f.0.0.1.", "http://[::1]:80", "http://[::ffff:7f00:1]"}},
      {"internal network address ",
       {"http://10.1.2.3", "https://172.31.255.255", "http://169.254.169.254", "http://[fd00::1]",
        "http://[fe80::1]", "http://u@192.168.1.1"}},
      {"invalid URL: ", {"ftp://172.32.0.1"}},
      {"empty host in URL", {"example.org", "file:///etc/passwd"}},
  };
  for (const auto& [refusal, urls] : refusals) {
    for (const auto& url : urls) {
      EXPECT_THAT(test::ErrorText(AllowedUrl(url, {})), ::testing::StartsWith(refusal)) << url;
    }
  }
  EXPECT_FALSE(AllowedUrl("http://%31%32%37.0.0.1", {}));
  EXPECT_FALSE(AllowedUrl("http://127.0.0.1\\@172.32.0.1", {}));
  EXPECT_OK(AllowedUrl("http://172.32.0.1", {}));
}

TEST(UrlGuardTest, AWhitelistAdmitsItsDomainsAndTheirSubdomains) {
  const std::vector<std::string> whitelist{" Shop.invalid "};
  EXPECT_OK(AllowedUrl("https://www.shop.invalid/a", whitelist));
  EXPECT_EQ(test::ErrorText(AllowedUrl("https://badshop.invalid", whitelist)),
            R"(domain "badshop.invalid" not in allowed whitelist)");
}

}  // namespace
}  // namespace loom::corvane::browser
