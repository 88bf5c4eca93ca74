#include "corvane/edge/limits.h"

namespace loom::corvane::edge {

config::EdgeConfig WithDefaults(config::EdgeConfig settings) {
  using config::EdgeConfig;
  const auto repair = [&]<typename T>(T EdgeConfig::* setting) {
    if (settings.*setting <= T{}) settings.*setting = EdgeConfig{}.*setting;
  };
  repair(&EdgeConfig::command_sent_timeout);
  repair(&EdgeConfig::read_timeout_window);
  repair(&EdgeConfig::max_conns);
  repair(&EdgeConfig::max_conns_per_identity);
  repair(&EdgeConfig::msg_per_window);
  repair(&EdgeConfig::device_token_ttl);
  repair(&EdgeConfig::max_devices);
  repair(&EdgeConfig::activate_ip_per_window);
  repair(&EdgeConfig::activate_code_per_window);
  repair(&EdgeConfig::activate_rate_window);
  return settings;
}

bool FitsDeviceRow(const protocol::RegisterPayload& device) {
  return device.client_id.size() <= device.kMaxClientIDBytes &&
         device.device_name.size() <= device.kMaxDeviceNameBytes &&
         device.version.size() <= device.kMaxVersionBytes;
}

}  // namespace loom::corvane::edge
