/*
 * Brings the platform up in a fixed order and takes it down again. Start narrows file permissions,
 * builds the services on a migrated database, starts the background work and then opens the API
 * listener, followed by the optional web listener. Each step relies on what earlier ones left in
 * the members, and the first failure ends the start with an error that names the step. Members are
 * destroyed in reverse order of declaration, so the servers go before the handlers and services
 * they use.
 */
#include "platform/app/application.h"

#include <utility>

#include "base/db/postgres/postgres.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "platform/errors/errors.h"
#include "platform/migrate/migrate.h"

namespace loom::platform::app {
namespace {

// Shutdown's warning spells this value out as 5s, so change the two together.
constexpr Duration kProvisioningGrace = 5s;

// The step becomes the message, which main logs as its headline, and the cause stays attached for
// the details.
Error StepFailure(std::string step, const Error& cause) {
  return AppError(kErrInternal, std::move(step), cause);
}

Result<db::Database> OpenDatabase(const config::DatabaseConfig& config, Clock& clock) {
  const Context ctx = Context::Background();
  const db::PoolOptions pool{.max_open = config.max_open_conns,
                             .max_idle = config.max_idle_conns,
                             .max_lifetime = config.conn_max_lifetime};
  auto db = TRY_OR(db::OpenPostgres(ctx, config, {.pool = pool, .clock = &clock}),
                   StepFailure("connect database failed", error));
  log::Info("database connected", {{"host", config.host}, {"port", config.port}});
  // Migrating before the database is handed on means that no service is ever built on an older
  // schema.
  TRY_OR(migrate::AutoMigrate(ctx, db), StepFailure("auto migrate failed", error));
  log::Info("auto migrate completed");
  return db;
}

void LogEngineLinks(const Services& services) {
  if (services.engines) {
    log::Info("project requests and chats are forwarded to engines",
              {{"qx_url", services.engines->static_engine().base_url}});
  } else {
    log::Info("forwarding is off: chats are answered by the platform's own models");
  }
  // Checked apart from the engines, since grant push is switched on by a setting of its own. It is
  // a warning because the mode is meant for single-machine test deployments only.
  if (services.grants.enabled())
    log::Warn(
        "grant push 已启用：登记/开通/换钥时向宿主执行面 push 项目 grant（仅单机测试部署形态）");
}

// The configuration holds the key that signs every login and seals the engines' secrets, and chat
// attachments are what users sent: neither is for the host's other users. New attachments and
// their folder are made so; this narrows what an earlier start left wider, and clears what it left
// of an attachment cut short.
void KeepPrivate(const config::Config& config, const markitdown::Options& documents) {
  // The path is empty when no file is recorded for the configuration, and then there is nothing to
  // narrow. A failure here or below is only logged, and the start goes on.
  if (!config.file.empty()) {
    log::WarnIfFailed(os::KeepFromOthers(config.file),
                      "keeping the platform's configuration from other users failed",
                      {{"file", config.file}});
  }
  // The folder may not exist yet, for instance on a first start.
  if (const std::string uploads = documents.UploadFolder(); os::IsDirectory(uploads)) {
    log::WarnIfFailed(os::SetMode(uploads, os::kPrivateDirectoryMode),
                      "keeping the platform's chat attachments to itself failed",
                      {{"folder", uploads}});
    // This must run before the listeners open: a draft found now cannot belong to an upload that
    // this process is still writing.
    log::WarnIfFailed(os::RemoveDrafts(uploads), "removing what a write cut short left failed",
                      {{"folder", uploads}});
  }
}

}  // namespace

Result<std::unique_ptr<Application>> Application::Start(config::Config config, Clock& clock,
                                                        Surroundings surroundings) {
  // Comes first because it reads both the configuration and the surroundings, which the next lines
  // move away.
  KeepPrivate(config, surroundings.documents);
  std::unique_ptr<Application> application(new Application(std::move(config)));
  TRY(application->BuildServices(clock, std::move(surroundings)));
  // Precedes ServeApi so that the owner push is in place before a request can change a company.
  application->StartBackgroundWork();
  TRY(application->ServeApi());
  TRY(application->ServeWebFiles());
  return application;
}

void Application::Shutdown() {
  log::Info("shutting down server...");
  services_->status_sync.Stop();
  if (!services_->orchestrator.WaitProvisioning(kProvisioningGrace))
    log::Warn("in-flight provisioning still running after 5s, proceeding with shutdown");

  // One deadline covers both servers. With a timeout of 10s, an API server that takes 7s leaves 3s
  // for the web server, and one that takes 12s leaves zero, not a negative time. The deadline is
  // set after the wait for provisioning, so a stop can take the grace and the timeout together. It
  // runs on the system clock, not on the clock given to Start.
  const Time deadline = SystemClock().Now() + config_.server.shutdown_timeout;
  const auto time_left = [deadline] {
    return std::max(deadline - SystemClock().Now(), Duration());
  };
  log::ErrorIfFailed(api_server_->Shutdown(time_left()), "server forced to shutdown");
  // Null when web_port switched the web listener off.
  if (web_server_)
    log::ErrorIfFailed(web_server_->Shutdown(time_left()), "web static proxy forced to shutdown");
  log::Info("server exited");
}

Result<void> Application::BuildServices(Clock& clock, Surroundings surroundings) {
  auto db = TRY(OpenDatabase(config_.database, clock));
  auto encryptor = TRY_OR(secrets::Encryptor::New(config_.jwt.secret),
                          StepFailure("init encryptor failed", error));
  auto grant_host =
      TRY_OR(service::GrantHost::From(config_.corvane_forward.grant_push),
             StepFailure("grant pusher init failed (corvane_forward.grant_push)", error));
  services_ = std::make_unique<Services>(config_, clock, std::move(db), std::move(encryptor),
                                         std::move(grant_host), std::move(surroundings));
  LogEngineLinks(*services_);
  return {};
}

void Application::StartBackgroundWork() {
  // The callback holds a reference to a sibling member of the same Services object, so it stays
  // valid as long as the companies service that calls it.
  services_->companies.SetOwnerCascadePush([&settings = services_->settings](uint64_t company_id) {
    settings.StartCompanyOwnerPush(company_id);
  });
  services_->status_sync.Start();
}

Result<void> Application::ServeApi() {
  const http::ServerOptions options{.host = config_.server.host,
                                    .port = config_.server.port,
                                    .head_timeout = config_.server.head_timeout,
                                    .read_timeout = config_.server.read_timeout,
                                    .write_timeout = config_.server.write_timeout,
                                    .max_conns = config_.server.max_conns,
                                    .max_waiting_conns = config_.server.max_waiting_conns};
  // The Api is built in place inside api_, since the server works on its router for as long as it
  // runs.
  api_server_ = TRY_OR(http::Server::Start(api_.emplace(*services_).router(), options),
                       StepFailure("http server failed", error));
  log::Info("http server listening", {{"host", config_.server.host}, {"port", port()}});
  return {};
}

Result<void> Application::ServeWebFiles() {
  const int web_port = config_.server.web_port;
  // Zero or a negative port means that no web listener is wanted, which is a success and not an
  // error.
  if (web_port <= 0) return {};
  const std::string directory = handler::ResolveStaticDir(config_.server.static_dir);
  const http::ServerOptions options{.host = config_.server.host,
                                    .port = web_port,
                                    .head_timeout = config_.server.head_timeout,
                                    .read_timeout = 0s,
                                    .write_timeout = 0s,
                                    .max_conns = config_.server.max_conns,
                                    .max_waiting_conns = config_.server.max_waiting_conns};
  // port() asks the running API server, so ServeApi must have succeeded before this point.
  web_server_ = TRY_OR(
      http::Server::Start(web_.emplace(directory, config_.server.host, port()).router(), options),
      StepFailure("web static proxy failed", error));
  log::Info("web static proxy listening", {{"web_port", web_port}, {"static_dir", directory}});
  return {};
}

}  // namespace loom::platform::app
