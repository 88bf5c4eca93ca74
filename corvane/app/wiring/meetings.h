/*
 * Holds the meeting components as one phase, which needs the Knowledge and Chat phases to exist
 * before it.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/meeting/meeting_handler.h"

namespace loom::corvane::wiring {

struct Chat;
struct Knowledge;
struct ModelAccess;

// Minutes and their analysis.
struct Meetings final : Phase {
  Meetings(Core& core, ModelAccess& models, Knowledge& knowledge, Chat& chat);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  // Built before service, which takes it; handler in turn takes service.
  meeting::MeetingAnalyst analyst;
  meeting::MeetingService service;
  handler::MeetingHandler handler;
};

}  // namespace loom::corvane::wiring
