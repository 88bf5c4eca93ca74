/*
 * Checks which hosts the guard admits as entered, how it treats very long ones, and that the
 * engine transport applies it to resolved addresses and redirects. The first two tests call the
 * guard directly, and the last one runs real requests against two loopback servers.
 */
#include "platform/service/engine/host_guard.h"

#include "platform/service/engine/engine_transport.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::platform::service {
namespace {

using testing::HasSubstr;

TEST(HostGuard, AdmitsPublicAndTrustedHostsOnly) {
  // The entries vary in blanks, letter case and port, and some name hosts that stay refused
  // although they are listed.
  const HostGuard guard({" 10.0.0.5:8090 ", "10.0.0.6:9000", "169.254.169.254:8090",
                         "localhost:8090", "Box:8090", "0.0.0.0:8090"});
  for (const auto* host :
       {"8.8.8.8", "100.128.0.1", "2001:db8::1", " example.com. ", "10.0.0.5", "box"})
    EXPECT_OK(guard.Validate(host, 8090)) << host;

  const std::pair<const char*, const char*> refused[] = {{" ", "不能为空"},
                                                         {"10.0.0.6", "内网/保留"},
                                                         {"169.254.169.254", "内网/保留"},
                                                         {"0.0.0.0", "内网/保留"},
                                                         {"224.0.0.1", "内网/保留"},
                                                         {"::1", "内网/保留"},
                                                         {"::ffff:192.168.0.1", "内网/保留"},
                                                         {"100.64.1.1", "填写保留地址"},
                                                         {"localhost", "格式不合法"},
                                                         {"a.com/x", "格式不合法"},
                                                         {"nas.LAN", "内网域名"}};
  for (const auto& [host, text] : refused)
    EXPECT_THAT(test::ErrorText(guard.Validate(host, 8090)), HasSubstr(text)) << host;
  EXPECT_EQ(EngineUrl("2001:db8::1", 80), "http://[2001:db8::1]:80");
}

TEST(HostGuard, JudgesLongHostsByTheirLength) {
  // A long trusted name still matches in another case; a name too long for any host does not.
  const HostGuard guard({std::string(300, 'b') + ":8090"});
  EXPECT_OK(guard.Validate(std::string(300, 'B'), 8090));
  // The longest entry has 305 bytes, so the shortcut in IsTrusted starts above 2745. The first two
  // hosts are still compared with the entry, and the megabyte is turned away before it is lowered.
  for (const std::string& host :
       {std::string(254, 'a'), std::string(300, 'b') + "b", std::string(1 << 20, 'c')}) {
    EXPECT_THAT(test::ErrorText(guard.Validate(host, 8090)), HasSubstr("格式不合法"));
  }
}

TEST(EngineTransport, JudgesResolvedNamesAndStaysOnTheEngine) {
  test::LoopbackServer engine;
  test::LoopbackServer other;
  engine.On("/here", Json::Object());
  engine.On("/near", {http::EmptyReply(307), {{"Location", "/here"}}});
  engine.On("/far", {http::EmptyReply(307), {{"Location", other.url("/")}}});
  const auto target = EngineTarget::Of({.ip = "127.1", .port = engine.port()});
  const auto get = [&](const HostGuard& guard, const char* path) {
    return EngineTransport(guard).Open(Context::Background(), target, http::GetRequest(path));
  };

  EXPECT_THAT(test::ErrorText(get(HostGuard({}), "/here")), HasSubstr("内网/保留"));
  const HostGuard trusting({fmt::format("127.0.0.1:{}", engine.port())});
  EXPECT_EQ(MUST(get(trusting, "/near")).status, 200);
  EXPECT_THAT(test::ErrorText(get(trusting, "/far")), HasSubstr("refused a redirect"));
  // The refusal must come before the second server is contacted, not after its reply.
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
}  // namespace loom::platform::service
