/*
 * Ties the phases, the HTTP surface and the server into one lifetime. The constructor adds Core,
 * lets Assemble add the rest, binds their routes to the surface and starts them; only Serve opens
 * the port. Shutdown goes the other way in stages, with the server's stop between two rounds of
 * stopping phases and the database closed near the end.
 */
#include "corvane/app/engine.h"

#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/environment.h"
#include "base/os/path.h"
#include "corvane/app/assembly.h"
#include "corvane/app/shutdown.h"
#include "corvane/app/wiring/admission.h"
#include "corvane/app/wiring/core.h"
#include "corvane/handler/surface.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::app {
namespace {

// The host's folders that answers show paths from: the projects' folders, the work folders and
// the engine's own.
std::vector<std::string> ShownFrom(const config::AgentConfig& agent) {
  std::vector<std::string> folders;
  // Blank paths, and paths that cannot be made absolute, are left out without an error.
  const auto add = [&](std::string_view path) {
    if (Trim(path).empty()) return;
    if (auto absolute = os::AbsolutePath(Trim(path))) folders.push_back(*std::move(absolute));
  };
  // The shared folder is derived from the work folder, so a blank setting must not reach WorkDirs.
  if (!Trim(agent.kestrix_work_dir).empty()) {
    add(tools::WorkDirs(Trim(agent.kestrix_work_dir)).SharedDir());
  }
  add(agent.kestrix_work_dir);
  add(agent.workspace_root);
  // Where the working directory cannot be read, the fallback "" goes to `add`, which drops it.
  add(os::WorkingDirectory().value_or(""));
  return folders;
}

}  // namespace

Engine::Engine(config::Config config, db::Database db, Clock& clock) {
  // Moves `config` and `db` into Core, so from here on both are read through `core`, not through
  // the parameters.
  auto& core = phases_.Add<wiring::Core>(std::move(config), std::move(db), clock);
  Assemble(phases_, core);

  surface_ = std::make_unique<handler::Surface>(
      handler::SurfaceOptions{.allow_origins = core.config.cors.allow_origins,
                              .host_secret = core.config.platform.hmac_secret,
                              .replay_window = core.config.platform.replay_window,
                              .shown_from = ShownFrom(core.config.agent)},
      phases_.Get<wiring::Admission>().resolver(), clock);
  // A loop of its own, so that the routes of all phases are bound before the first phase starts
  // its work.
  for (const auto& phase : phases_) phase->BindRoutes(surface_->groups());
  if (core.config.log.level == "debug") {
    for (const std::string& route : router().ListRoutes()) log::Debug("route", {{"route", route}});
  }
  for (const auto& phase : phases_) phase->Start();
}

Engine::~Engine() { Shutdown(); }

Result<int> Engine::Serve() {
  const config::ServerConfig& settings = phases_.Get<wiring::Core>().config.server;
  // If the start fails, `server_` stays empty and Shutdown skips the server.
  server_ = TRY(http::Server::Start(router(), {.host = settings.host,
                                               .port = settings.port,
                                               .head_timeout = settings.head_timeout,
                                               .read_timeout = settings.read_timeout,
                                               .write_timeout = settings.write_timeout,
                                               .max_conns = settings.max_conns,
                                               .max_waiting_conns = settings.max_waiting_conns}));
  log::Info("http server listening", {{"host", settings.host}, {"port", server_->port()}});
  return server_->port();
}

void Engine::Shutdown() {
  // Sets the flag before any work, so the destructor returns here at once after an explicit
  // Shutdown.
  if (std::exchange(shut_down_, true)) return;
  const wiring::Core& core = phases_.Get<wiring::Core>();

  log::Info("shutting down server...");
  StopLoops(phases_);
  if (server_) {
    // A server that does not finish in time is only logged; the steps below still have to run.
    log::ErrorIfFailed(server_->Shutdown(core.config.server.shutdown_timeout),
                       "server forced to shutdown");
  }
  StopRemainingWork(phases_);
  server_.reset();  // Waits for the handlers that were still waiting for that work.
  // Comes after the phases and the handlers have ended, since they may use the database until
  // then.
  core.db.Close();
  log::Info("server exited");
}

const http::Router& Engine::router() const { return surface_->router(); }

}  // namespace loom::corvane::app
