#pragma once

#include <cstdint>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/text_list.h"

namespace loom::corvane::model {

// An outgoing webhook. Webhooks are engine-wide.
struct WebhookConfig {
  uint64_t id = 0;
  // The project whose request last wrote it, where the engine serves several: see
  // config::RowRoom::KeepCharged.
  std::string charged_project_id;
  std::string name;
  std::string url;
  JSONStringArray events;
  std::string secret_token;  // Stored encrypted; sent as X-Webhook-Token and never shown.
  bool enabled = false;
  Time created_at;
  Time updated_at;

  static const db::Table<WebhookConfig>& Table();
};

}  // namespace loom::corvane::model
