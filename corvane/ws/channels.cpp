/*
 * Sends events to the clients subscribed to a named channel. Two maps under one mutex hold the
 * state: the subscribers of each channel, and the number of channels that each client is in. They
 * must change together, so that a client has a count exactly while it is in some channel.
 * Publishing copies the subscribers under the lock and sends after releasing it.
 */
#include "corvane/ws/channels.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"
#include "corvane/ws/event.h"

namespace loom::corvane::ws {

void Channels::Publish(std::string_view channel, std::string_view type, Json data,
                       std::string_view source) {
  // The copied pointers keep the clients alive during the sends. A client that unsubscribes
  // meanwhile may still get this frame.
  const std::vector<ClientPtr> subscribers = Subscribers(channel);
  if (subscribers.empty()) return;
  const http::SharedMessage frame = EncodeEvent(type, std::move(data), clock_.Now(), source);
  for (const ClientPtr& client : subscribers) {
    if (!client->TrySend(frame)) {
      log::Warn("ws client send unavailable (closed or buffer full), dropping channel message",
                {{"client_id", client->id()}, {"channel", channel}});
    }
  }
}

bool Channels::Subscribe(const ClientPtr& client, std::string_view channel, size_t most) {
  const std::lock_guard lock(mutex_);
  const auto entry = channels_.find(channel);
  if (entry == channels_.end() || !entry->second.contains(client)) {
    // Makes a zero count for a new client, which must go again if `most` is 0. A repeated
    // subscription skips this block, so it succeeds even at the limit.
    size_t& held = subscriptions_[client];
    if (held >= most) {
      if (held == 0) subscriptions_.erase(client);
      return false;
    }
    ++held;
    if (entry == channels_.end()) {
      channels_.emplace(std::string(channel), std::set<ClientPtr>{client});
    } else {
      entry->second.insert(client);
    }
  }
  log::Debug("ws client subscribed to channel",
             {{"client_id", client->id()}, {"channel", channel}});
  return true;
}

void Channels::Unsubscribe(const ClientPtr& client, std::string_view channel) {
  const std::lock_guard lock(mutex_);
  if (const auto entry = channels_.find(channel);
      entry != channels_.end() && entry->second.erase(client) > 0) {
    if (entry->second.empty()) channels_.erase(entry);
    // The erase above succeeded, so the client has a count of at least 1 and the lookup cannot
    // miss.
    if (const auto held = subscriptions_.find(client); --held->second == 0) {
      subscriptions_.erase(held);
    }
  }
  log::Debug("ws client unsubscribed from channel",
             {{"client_id", client->id()}, {"channel", channel}});
}

void Channels::UnsubscribeAll(const ClientPtr& client) {
  const std::lock_guard lock(mutex_);
  // Without a count the client is in no channel, and the walk is spared. Emptied channels go after
  // the loop, since erasing them inside it would break the iteration.
  if (subscriptions_.erase(client) > 0) {
    for (auto& [name, subscribers] : channels_) subscribers.erase(client);
    std::erase_if(channels_, [](const auto& entry) { return entry.second.empty(); });
  }
  log::Debug("ws client unsubscribed from all channels", {{"client_id", client->id()}});
}

size_t Channels::ChannelCount() const {
  const std::lock_guard lock(mutex_);
  return channels_.size();
}

size_t Channels::SubscriberCount(std::string_view channel) const {
  return Subscribers(channel).size();
}

bool Channels::HasSubscriber(const ClientPtr& client, std::string_view channel) const {
  return std::ranges::count(Subscribers(channel), client) > 0;
}

std::vector<ClientPtr> Channels::Subscribers(std::string_view channel) const {
  const std::lock_guard lock(mutex_);
  const auto entry = channels_.find(channel);
  if (entry == channels_.end()) return {};
  return {entry->second.begin(), entry->second.end()};
}

}  // namespace loom::corvane::ws
