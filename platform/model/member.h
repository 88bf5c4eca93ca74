#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

// In falling rank.
struct Role {
  static constexpr auto kSuperAdmin = "super_admin";
  static constexpr auto kAdmin = "admin";
  static constexpr auto kMember = "member";
  static constexpr auto kAiAgent = "ai_agent";
};

struct MemberStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kSuspended = "suspended";
};

// A user's place in a company: one row for the pair, which a returning member gets back.
struct Member {
  uint64_t id = 0;
  uint64_t company_id = 0;
  uint64_t user_id = 0;
  std::optional<uint64_t> department_id;
  std::string role;    // A Role.
  std::string status;  // A MemberStatus.
  std::string employee_no;
  std::string direction;
  std::string assignments;
  std::string permissions;  // JSON list of names. Stored for clients; nothing enforces it.
  Time joined_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Member>& Table();
};

// An expired invitation stays pending.
struct InvitationStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kAccepted = "accepted";
};

// A code that makes whoever presents it a member, once.
struct Invitation {
  uint64_t id = 0;
  uint64_t company_id = 0;
  std::string code;
  std::string email;   // For reference only.
  std::string role;    // A Role.
  std::string status;  // An InvitationStatus.
  uint64_t inviter_id = 0;
  Time expires_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Invitation>& Table();
};

}  // namespace loom::platform::model
