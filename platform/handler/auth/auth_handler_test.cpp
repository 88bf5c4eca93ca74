/*
 * Drives the auth routes through a whole test platform and compares the status, code and text of
 * the answers. The helpers of the fixture send one request each, with defaults that make a plain
 * Register followed by a plain Login succeed. Stored rows are read directly where an answer cannot
 * show what was kept, and the platform's clock is advanced instead of waiting.
 */
#include "base/crypto/digest.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

class Auth : public testing::Test {
 protected:
  test::ApiAnswer Register(std::string_view password = "secret1") const {
    return api_.Post("/auth/register",
                     {{"email", "ann@example.com"}, {"password", password}, {"name", "Ann"}});
  }
  test::ApiAnswer Login(std::string_view password = "secret1") const {
    return api_.Post("/auth/login", {{"email", "ann@example.com"}, {"password", password}});
  }
  test::ApiAnswer Me(const Json& token) const {
    return api_.With("Authorization", "Bearer " + token.String()).Get("/auth/me");
  }
  // Sends any token as a refresh token, so that a test can also present one of the wrong kind.
  test::ApiAnswer Present(std::string_view path, const Json& token) const {
    return api_.Post(path, {{"refresh_token", token}});
  }

  // Must stay ahead of api_, which is made from it.
  test::Platform platform_;
  const test::ApiClient api_ = platform_.api();
};

TEST_F(Auth, AUserSignsUpAndLogsInLeavingOnlyHashes) {
  // Five characters, one below the minimum of six.
  EXPECT_THAT(Register("short").Summary(), testing::StartsWith("400 1002 "));
  const Json user = Register().Ok();
  EXPECT_EQ(Register().Summary(), "409 2004 用户已存在");
  EXPECT_EQ(Login("wrong").Summary(), "401 2003 账号或密码错误");

  const Json tokens = Login().Ok();
  // In seconds, thus the two hours by which a later test moves the clock.
  EXPECT_EQ(tokens["expires_in"], 7200);
  EXPECT_EQ(Me(tokens["access_token"]).Ok(), Json({{"user_id", user["id"]},
                                                   {"is_super_admin", false},
                                                   {"email", "ann@example.com"},
                                                   {"name", "Ann"}}));
  // "$2" is how bcrypt hashes begin.
  EXPECT_THAT(MUST(platform_.Rows<model::User>().First()).password_hash, testing::StartsWith("$2"));
  EXPECT_EQ(MUST(platform_.Rows<model::RefreshToken>().First()).token_hash,
            crypto::Sha256Hex(tokens["refresh_token"].String()));
}

// The texts of JSON bodies, so that a password can hold bytes that are not UTF-8.
TEST_F(Auth, APasswordWithNulOrBrokenTextIsRefusedWithTheReason) {
  const auto send = [&](std::string_view path, std::string_view password) {
    // The password is put between the quotes as it is, without JSON escaping, so a case can bring
    // its own escapes or raw bytes. Doubled braces are single ones to fmt.
    return api_.Send(http::PostJson(
        std::string(path),
        fmt::format(R"({{"email":"ann@example.com","password":"{}","name":"Ann"}})", password)));
  };
  constexpr std::string_view kNul = "400 1001 「密码」不能包含空字符（NUL）";
  constexpr std::string_view kBroken =
      "400 1001 「密码」含有不是 UTF-8 的字节，无法识别，请换一个密码";
  // The doubled backslash makes a JSON escape that the server decodes to NUL. The next case sends
  // a raw byte, and the third escapes half of a surrogate pair, which stands for no character.
  EXPECT_EQ(send("/auth/register", "pass\\u0000word1").Summary(), kNul);
  EXPECT_EQ(send("/auth/register", "pass\xffword1").Summary(), kBroken);
  EXPECT_EQ(send("/auth/register", "pass\\ud800word1").Summary(), kBroken);
  // None of the three refusals may leave a user behind.
  EXPECT_EQ(MUST(platform_.Rows<model::User>().Count()), 0);

  // A replacement character sent as such is a character like any other.
  EXPECT_EQ(send("/auth/register", "pass\uFFFDword1").code, 0);
  EXPECT_EQ(send("/auth/login", "pass\xfeword1").Summary(), kBroken);
  EXPECT_EQ(send("/auth/login", "pass\\u0000word1").Summary(), kNul);
  EXPECT_EQ(send("/auth/login", "pass\uFFFDword1").code, 0);

  // Broken bytes elsewhere in the body say nothing of the password.
  const auto with_name = [&](std::string_view name, std::string_view password) {
    // The first three letters of the name make the address, so the two cases do not clash over one
    // email.
    return api_.Send(http::PostJson(
        "/auth/register", fmt::format(R"({{"email":"{}@example.com","password":"{}","name":"{}"}})",
                                      name.substr(0, 3), password, name)));
  };
  EXPECT_EQ(with_name("bob\xff", "pass\uFFFDword1").code, 0);
  EXPECT_EQ(with_name("cat\xff", "pass\xffword1").Summary(), kBroken);
}

TEST_F(Auth, EachTokenServesItsOwnPurposeUntilItEnds) {
  Register().Ok();
  const Json tokens = Login().Ok();
  const Json& refresh = tokens["refresh_token"];
  EXPECT_EQ(api_.Get("/auth/me").Summary(), "401 2000 未认证");
  // A refresh token does not open a session, and an access token can be neither renewed nor logged
  // out.
  EXPECT_EQ(Me(refresh).Summary(), "401 2001 Token 无效");
  EXPECT_EQ(Present("/auth/refresh", tokens["access_token"]).Summary(), "401 2001 Token 无效");
  EXPECT_EQ(Present("/auth/logout", tokens["access_token"]).Summary(),
            "401 2001 不是合法的 refresh token");

  // The access token has now run out, while the refresh token still holds.
  platform_.clock().Advance(2h);
  EXPECT_EQ(Me(tokens["access_token"]).code, 2001);
  const Json renewed = Present("/auth/refresh", refresh).Ok();
  // A blank text is present and so passes the check for required fields; trimming then leaves it
  // empty, and the service refuses it.
  EXPECT_EQ(Present("/auth/refresh", " \t ").Summary(), "401 2001 Token 无效");
  // White space about a token is not part of it.
  EXPECT_EQ(Present("/auth/logout", " " + refresh.String() + "\n").Summary(), "200 0 已登出");
  EXPECT_EQ(Present("/auth/refresh", refresh).Summary(), "401 2001 refresh token 已吊销或失效");
  // Logging out ends the refresh token that was presented, not an access token already issued.
  EXPECT_EQ(Me(renewed["access_token"]).code, 0);

  MUST(platform_.Rows<model::User>().Where("TRUE").Update({{"status", "banned"}}));
  // The ban takes effect at once, although this access token has not run out.
  EXPECT_EQ(Me(renewed["access_token"]).Summary(), "401 2005 用户已被封禁");
  EXPECT_EQ(Present("/auth/refresh", renewed["refresh_token"]).code, 2005);
  EXPECT_EQ(Login().code, 2005);
  // A wrong password is reported before the ban, so only someone who knows the password learns of
  // it.
  EXPECT_EQ(Login("wrong").code, 2003);
}

TEST_F(Auth, TheEleventhAttemptOfAnAddressIsRefusedWhateverItClaims) {
  const auto attempt = [&](std::string_view path, std::string_view forwarded_for) {
    // The empty object lacks the required fields, so an attempt that gets past the limit ends with
    // 1002 and one that does not with 1029.
    return api_.With("X-Forwarded-For", forwarded_for).Post(path, Json::Object());
  };
  // The first address in the header changes each time and the last stays the same, and the paths
  // alternate. All ten must still fall into one count.
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(attempt(n % 2 == 0 ? "/auth/login" : "/auth/refresh",
                      fmt::format("10.0.0.{}, 203.0.113.7", n))
                  .code,
              1002);
  }
  EXPECT_EQ(attempt("/auth/register", "10.9.9.9, 203.0.113.7").Summary(),
            "429 1029 请求过于频繁，请稍后再试");
  // Another last address has a count of its own.
  EXPECT_EQ(attempt("/auth/login", "203.0.113.8").code, 1002);
  platform_.clock().Advance(60s);
  EXPECT_EQ(attempt("/auth/login", "203.0.113.7").code, 1002);
}

}  // namespace
}  // namespace loom::platform::handler
