#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/http/client/client.h"
#include "base/json/json.h"
#include "corvane/model/webhook_config.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::webhook {

struct WebhookDraft {
  uint64_t id = 0;  // 0 for a new one.
  std::string name;
  std::string url;
  std::optional<std::vector<std::string>> events;  // Absent: an update keeps the stored ones.
  std::string secret_token;                        // Empty: an update clears the stored one.
  bool enabled = true;
};
JSON_FIELDS(WebhookDraft, id, name, url, events, secret_token, enabled);

struct Delivery {
  bool ok = false;
  int status_code = 0;  // 0 when the target did not answer.
  std::string message;
};
JSON_FIELDS(Delivery, ok, OMIT_EMPTY(status_code), message);

// Keeps the outgoing webhooks, which belong to the engine and not to a project. A token is stored
// encrypted and leaves only in the header of a delivery, to the addresses that `guard` admits.
// Thread-safe.
class WebhookService {
 public:
  WebhookService(db::Database db, const secrets::Cipher& cipher, const Clock& clock,
                 http::AddressGuard guard)
      : db_(std::move(db)),
        cipher_(cipher),
        clock_(clock),
        client_({.timeout = 10s, .address_guard = std::move(guard)}) {}

  // Newest first.
  Result<std::vector<model::WebhookConfig>> List(const Context& ctx) const;
  // Stamps it charged to `charged_project_id`.
  Result<model::WebhookConfig> Upsert(const Context& ctx, WebhookDraft draft,
                                      std::string charged_project_id) const;
  Result<void> Delete(const Context& ctx, uint64_t id) const;
  // Posts a test event, switched on or not. A target that refuses or is not there is no error.
  Result<Delivery> Test(const Context& ctx, uint64_t id) const;

 private:
  const db::Database db_;
  const secrets::Cipher& cipher_;
  const Clock& clock_;
  const http::Client client_;
};

}  // namespace loom::corvane::webhook
