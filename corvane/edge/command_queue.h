#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "base/http/websocket.h"
#include "corvane/edge/presence.h"
#include "corvane/model/edge.h"
#include "protocol/edge_message.h"

namespace loom::corvane::edge {

inline constexpr Sentinel kErrInvalidCommand{"edge: client_id and command are required"};

struct NewCommand {
  std::string client_id;
  std::string command_id;  // Empty: a new UUID.
  std::string command;
  RawJson payload;
  std::string callback_url;
};

// The commands for edge nodes: queued, then sent, then done or failed. The row in `edge_commands`
// is the only record, and every change is a conditional update, so delivery is at least once and
// the first final result wins. Failures are logged; the next register or sweep is the retry.
// Thread-safe.
class CommandQueue {
 public:
  CommandQueue(db::Database db, const Presence& presence, std::string project_id)
      : db_(std::move(db)), presence_(presence), project_id_(std::move(project_id)) {}

  // Stores the command and delivers it if its node is online. For a command id that is already
  // known, it gives the stored row instead.
  Result<model::EdgeCommand> EnqueueCommand(const Context& ctx, NewCommand command) const;

  // Delivers what waits for a node that has just registered, oldest first.
  void DrainQueued(const Context& ctx, const std::string& client_id, const Socket& socket) const;

  // Takes a "result" message from the registered node `client_id`, whose address is `remote`.
  void ApplyResult(const Context& ctx, const protocol::Message& result, std::string_view client_id,
                   std::string_view remote) const;

  // Queues again the commands among the frames that a broken connection never wrote.
  void RollbackUndelivered(const Context& ctx, std::span<const http::SharedMessage> frames) const;

  // Delivers a queued command if its node is online and has room.
  void Push(const Context& ctx, const model::EdgeCommand& command) const;

 private:
  // Returns whether the socket took the command.
  bool Deliver(const Context& ctx, const model::EdgeCommand& command, const Socket& socket) const;
  void StoreResult(const Context& ctx, const protocol::Message& result) const;
  db::Query<model::EdgeCommand> Row(const Context& ctx, std::string_view command_id) const;
  // The whole row of a command found by its id; a failure is logged.
  Result<model::EdgeCommand> Whole(const Context& ctx, const model::EdgeCommand& found) const;

  const db::Database db_;
  const Presence& presence_;
  const std::string project_id_;
};

}  // namespace loom::corvane::edge
