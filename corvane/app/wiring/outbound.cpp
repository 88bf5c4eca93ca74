#include "corvane/app/wiring/outbound.h"

namespace loom::corvane::wiring {

OutboundNotifications::OutboundNotifications(Core& core, Notifications& notifications)
    : sender(notify::Inbox(core.db, notifications.service, core.hub),
             notify::ConfigFromEnv(core.config.notify)) {}

}  // namespace loom::corvane::wiring
