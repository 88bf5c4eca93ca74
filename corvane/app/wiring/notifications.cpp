/*
 * Builds the in-app notification service on the database and puts its handler on the routes.
 */
#include "corvane/app/wiring/notifications.h"

namespace loom::corvane::wiring {

Notifications::Notifications(Core& core) : service(core.db), handler(service) {}

void Notifications::BindRoutes(const handler::RouteGroups& groups) { handler.BindRoutes(groups); }

}  // namespace loom::corvane::wiring
