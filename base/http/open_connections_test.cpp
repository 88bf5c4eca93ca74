#include "base/http/open_connections.h"

#include <vector>

#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

// Records the waits that it was evicted from.
class FakeWaiter final : public Waiter {
 public:
  void Evict(uint64_t wait) override { evicted.push_back(wait); }
  std::vector<uint64_t> evicted;
};

struct Client {
  std::shared_ptr<FakeWaiter> waiter = std::make_shared<FakeWaiter>();
  OpenConnections::Place place;
  OpenConnections::Wait wait;
};

Client Connect(OpenConnections& open) {
  Client client;
  auto place = open.Admit();
  EXPECT_TRUE(place.has_value());
  if (place) client.place = std::move(*place);
  client.wait = open.StartWaiting(client.waiter);
  return client;
}

TEST(OpenConnectionsTest, TheLongestWaitingIsEvictedAtEitherBoundAndOnlyOnce) {
  OpenConnections open({.total = 4, .waiting = 3});
  std::vector<Client> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Connect(open));
  EXPECT_EQ(open.Waiting(), 3);

  // The fourth waits in the place of the first.
  clients.push_back(Connect(open));
  EXPECT_EQ(clients[0].waiter->evicted, std::vector{clients[0].wait.id});
  EXPECT_EQ(open.Waiting(), 3);
  EXPECT_EQ(open.Open(), 4);

  // The second has sent its request; at the bound of all, the third is the one waited longest.
  clients[1].wait.ticket = {};
  clients.push_back(Connect(open));
  EXPECT_EQ(clients[2].waiter->evicted, std::vector{clients[2].wait.id});
  EXPECT_TRUE(clients[1].waiter->evicted.empty());
  EXPECT_EQ(open.Open(), 5);  // Until the third's socket has closed.

  // An evicted wait that ends as well leaves the others on the list, and no one is evicted twice.
  clients[0].wait.ticket = {};
  clients[2] = {};
  clients[0].place = {};
  EXPECT_EQ(open.Open(), 3);
  EXPECT_EQ(open.Waiting(), 2);
  clients.push_back(Connect(open));
  EXPECT_EQ(clients[0].waiter->evicted.size(), 1U);
  EXPECT_EQ(open.Waiting(), 3);
}

TEST(OpenConnectionsTest, ANewConnectionIsRefusedOnlyWhereNoneIsWaiting) {
  OpenConnections open({.total = 2, .waiting = 2});
  Client busy = Connect(open);
  busy.wait.ticket = {};
  Client handler = Connect(open);
  handler.wait.ticket = {};
  EXPECT_FALSE(open.Admit().has_value());
  EXPECT_EQ(open.Open(), 2);

  handler.place = {};
  EXPECT_TRUE(open.Admit().has_value());
  EXPECT_EQ(open.Open(), 1);  // The place given back with the ticket.
}

TEST(OpenConnectionsTest, BodiesComingInGiveWayOnlyWhereNoneWaitsTheLeastLatelyFirst) {
  OpenConnections open({.total = 4, .waiting = 1});
  std::vector<Client> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect(open));
    clients.back().wait = {};
    clients.back().wait = open.StartReceiving(clients.back().waiter);
  }
  EXPECT_EQ(open.Waiting(), 0);  // Not bounded as the waiting are.
  clients[0].wait = {};
  clients[0].wait = open.StartReceiving(clients[0].waiter);  // A piece of its body came.

  // At the bound of all, one that waits for its head gives way before any body does.
  clients.push_back(Connect(open));
  clients.push_back(Connect(open));
  EXPECT_EQ(clients[3].waiter->evicted, std::vector{clients[3].wait.id});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(clients[i].waiter->evicted.empty());

  // Where none waits, the body that came least lately does.
  clients[4].wait.ticket = {};
  clients.push_back(Connect(open));
  EXPECT_EQ(clients[1].waiter->evicted, std::vector{clients[1].wait.id});
  EXPECT_TRUE(clients[0].waiter->evicted.empty());
  EXPECT_TRUE(clients[2].waiter->evicted.empty());
}

TEST(OpenConnectionsTest, NoBoundsEvictNothing) {
  OpenConnections open({});
  std::vector<Client> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(Connect(open));
  for (const Client& client : clients) EXPECT_TRUE(client.waiter->evicted.empty());
  EXPECT_EQ(open.Waiting(), 100);
}

TEST(OpenConnectionsTest, AWaiterThatIsGoneIsPassedOver) {
  OpenConnections open({.waiting = 1});
  Client first = Connect(open);
  first.waiter.reset();
  Client second = Connect(open);
  EXPECT_EQ(open.Waiting(), 1);
  EXPECT_TRUE(second.waiter->evicted.empty());
}

}  // namespace
}  // namespace loom::http
