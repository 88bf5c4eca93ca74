/*
 * Holds the report components as one phase that serves requests through the handler and timed runs
 * through the scheduler.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/report/report_handler.h"
#include "corvane/report/report_scheduler.h"

namespace loom::corvane::wiring {

struct Connectors;
struct FeatureFlags;
struct ModelAccess;

// Daily, weekly and monthly reports, on request and by the clock.
struct Reports final : Phase {
  Reports(Core& core, ModelAccess& models, Connectors& connectors, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }
  void Start() override { scheduler.StartScheduler(); }

  report::ReportEngine engine;
  report::ReportSettings settings;
  report::ReportPusher pusher;
  handler::ReportHandler handler;
  // Last, so that it is destroyed before the engine, settings and pusher that it was built with.
  report::ReportScheduler scheduler;
};

}  // namespace loom::corvane::wiring
