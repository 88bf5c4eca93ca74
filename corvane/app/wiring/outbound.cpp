/*
 * Builds the outbound sender from an inbox over the in-app notification service and from the
 * connector registry, so both of those phases must exist first.
 */
#include "corvane/app/wiring/outbound.h"

#include "corvane/app/wiring/connectors.h"

namespace loom::corvane::wiring {

OutboundNotifications::OutboundNotifications(Core& core, Notifications& notifications,
                                             Connectors& connectors)
    : sender(notify::Inbox(core.db, notifications.service, core.row_room, core.hub),
             connectors.registry, core.clock, notify::ConfigFromEnv(core.config.notify)) {}

}  // namespace loom::corvane::wiring
