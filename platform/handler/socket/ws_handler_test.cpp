/*
 * Exercises /ws on a running platform with real sockets: who receives a message, who is refused
 * and by which check first, and what happens to a peer that stops reading. The fixture sets small
 * caps, 4 sockets in total and 2 per user, so that a handful of tabs reaches them. Changes on the
 * server's side are awaited through the hub's client count before a test relies on them.
 */
#include "testing/log/log_capture.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

class BrowserSocket : public testing::Test {
 protected:
  test::SocketPeer Open(const test::Account& user, std::string_view origin = "") const {
    const test::ApiClient root(platform_.url());
    // The token goes in the query because a browser's WebSocket API cannot set an Authorization
    // header.
    return (origin.empty() ? root : root.With("Origin", origin)).Connect("/ws?token=" + user.token);
  }
  bool AwaitClients(int64_t count) const {
    return test::Eventually([&] { return hub_.ClientCount() == count; });
  }

  static constexpr int64_t kMaxSockets = 4;
  static constexpr int64_t kMaxSocketsPerUser = 2;

  test::Platform platform_{[](auto& config) {
    // The outer spaces and the trailing slash are deliberate: this entry matches a browser's
    // origin only once the handler has trimmed it.
    config.ws.allowed_origins = {" https://app.cn/ "};
    config.ws.max_conns = kMaxSockets;
    config.ws.max_conns_per_user = kMaxSocketsPerUser;
  }};
  ws::Hub& hub_ = platform_.services().hub;
  const test::Account ann_ = platform_.SignUp("ann");
};

TEST_F(BrowserSocket, AMessageReachesItsUsersAndSuperAdministratorsOnce) {
  const auto bob = platform_.SignUp("bob");
  const auto root = platform_.SignUpSuperAdmin();
  auto first_tab = Open(ann_), second_tab = Open(ann_), other = Open(bob), admin = Open(root);
  for (const auto* tab : {&first_tab, &second_tab, &other, &admin}) EXPECT_EQ(tab->status(), 101);
  ASSERT_TRUE(AwaitClients(4));

  // root is both a named recipient and a super administrator, so a second copy of "1" would turn
  // up where "2" is expected below.
  hub_.SendToUsersWithSuperAdmin("1", {ann_.id, root.id});
  hub_.SendToUsersWithSuperAdmin("2", {bob.id});
  EXPECT_EQ(first_tab.Next(), 1);
  EXPECT_EQ(second_tab.Next(), 1);
  EXPECT_EQ(other.Next(), 2);
  EXPECT_EQ(admin.Next(), 1);
  EXPECT_EQ(admin.Next(), 2);
}

TEST_F(BrowserSocket, NeedsATokenAndAKnownOrigin) {
  EXPECT_EQ(test::ApiClient(platform_.url()).Connect("/ws").status(), 401);
  EXPECT_EQ(Open(ann_, "https://evil.cn").status(), 403);
  EXPECT_EQ(Open(ann_, "https://app.cn").status(), 101);
  // This origin is not in the configured list; it passes as the platform's own.
  EXPECT_EQ(Open(ann_, platform_.url()).status(), 101);
}

TEST_F(BrowserSocket, OneUsersSocketsAreCappedBeforeTheUpgrade) {
  std::vector<test::SocketPeer> tabs;
  for (int i = 0; i < kMaxSocketsPerUser; ++i) tabs.push_back(Open(ann_));
  // A plain GET without upgrade headers still gets the 429, since the place is claimed before the
  // upgrade is attempted.
  const auto refused = test::ApiClient(platform_.url()).Get("/ws?token=" + ann_.token);
  EXPECT_EQ(refused.Summary(), "429 1029 WebSocket 连接数已达上限 ws.max_conns_per_user（2）");
  // The answer is 429 and not 403 because the cap is met before the origin is looked at.
  EXPECT_EQ(Open(ann_, "https://evil.cn").status(), 429);
  EXPECT_EQ(Open(platform_.SignUp("bob")).status(), 101);
  for (const auto& tab : tabs) EXPECT_EQ(tab.status(), 101);

  // A closed one gives its place back, and a refused handshake keeps none.
  tabs.pop_back();
  ASSERT_TRUE(AwaitClients(1));
  // The hub forgets a socket in OnClose, but its place is freed when the membership is destroyed,
  // so a 429 is still possible for a moment.
  EXPECT_TRUE(test::Eventually([&] { return Open(ann_, "https://evil.cn").status() == 403; }));
  EXPECT_EQ(Open(ann_).status(), 101);
}

// However many users sign up, together they leave the platform its other places.
TEST_F(BrowserSocket, AllUsersSocketsAreCappedTogether) {
  std::vector<test::SocketPeer> tabs;
  for (const auto& user : {ann_, platform_.SignUp("bob"), platform_.SignUp("cy")}) {
    // ann and bob take 2 places each, which fills the 4, so cy opens none.
    for (int i = 0; i < kMaxSocketsPerUser && std::ssize(tabs) < kMaxSockets; ++i) {
      tabs.push_back(Open(user));
    }
  }
  for (const auto& tab : tabs) EXPECT_EQ(tab.status(), 101);
  const auto dee = platform_.SignUp("dee");
  const auto refused = test::ApiClient(platform_.url()).Get("/ws?token=" + dee.token);
  EXPECT_EQ(refused.Summary(), "429 1029 WebSocket 连接数已达上限 ws.max_conns（4）");

  tabs.pop_back();
  ASSERT_TRUE(AwaitClients(kMaxSockets - 1));
  EXPECT_EQ(Open(dee).status(), 101);
}

TEST_F(BrowserSocket, ABrowserThatStopsReadingIsDropped) {
  const test::LogCapture logs;
  const auto stalled = Open(ann_);
  ASSERT_TRUE(AwaitClients(1));
  const std::string message(64 << 10, 'x');
  // `stalled` never calls Next, and 2000 messages of 64 KiB come to 125 MiB, meant to be more than
  // the buffers on the way take in.
  for (int sent = 0; sent < 2000; ++sent) hub_.SendToUsersWithSuperAdmin(message, {ann_.id});
  // The drop is expected by the time the last send returns, and just once although the sending
  // goes on.
  EXPECT_EQ(hub_.ClientCount(), 0);
  EXPECT_EQ(logs.Count("ws client dropped: send buffer full"), 1);
}

}  // namespace
}  // namespace loom::platform::handler
