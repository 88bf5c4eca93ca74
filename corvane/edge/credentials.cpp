#include "corvane/edge/credentials.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "corvane/model/edge.h"

namespace loom::corvane::edge {

std::string NewDeviceToken() { return "edgedev-" + crypto::RandomHex(32); }

std::string HashToken(std::string_view token) { return crypto::Sha256Hex(token); }

std::string BearerValue(std::string_view header) { return Trim(TrimPrefix(header, "Bearer ")); }

std::optional<Identity> Credentials::ResolveBearer(const Context& ctx,
                                                   std::string_view header) const {
  const std::string credential = BearerValue(header);
  if (credential.empty()) return std::nullopt;
  if (crypto::ConstantTimeEqual(credential, shared_token_)) return Identity{};

  const auto device = db_.From<model::EdgeClient>(ctx)
                          .Where("token_hash = ?", HashToken(credential))
                          .Where("revoked_at IS NULL AND client_id <> ''")
                          .Where("token_expires_at IS NULL OR token_expires_at >= ?", db_.Now())
                          .FirstOrNone();
  if (!device || !*device) return std::nullopt;
  return Identity{(*device)->client_id};
}

}  // namespace loom::corvane::edge
