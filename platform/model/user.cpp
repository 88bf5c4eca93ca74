/*
 * Declares the storage of accounts and of their refresh tokens, with both kinds of hash marked
 * Hidden.
 */
#include "platform/model/user.h"

namespace loom::platform::model {

// Soft deletion keeps the row, and super administrator is a flag of the account, off by default.
const db::Table<User>& User::Table() {
  static const db::Table<User> table{
      "users",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(email).Varchar(128).NotNull().Unique(),
          COLUMN(password_hash).Varchar(128).NotNull().Hidden(),
          COLUMN(name).Varchar(64).NotNull(),
          COLUMN(status).Varchar(16).NotNull().Default(UserStatus::kActive),
          COLUMN(is_super_admin).NotNull().Default(false),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// 64 characters fit a SHA-256 digest exactly: 32 bytes, two hex digits each. A null revoked_at
// means not revoked.
const db::Table<RefreshToken>& RefreshToken::Table() {
  static const db::Table<RefreshToken> table{
      "refresh_tokens",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).NotNull().Index(),
          COLUMN(token_hash).Varchar(64).NotNull().Unique().Hidden(),
          COLUMN(expires_at),
          COLUMN(revoked_at).Index(),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::platform::model
