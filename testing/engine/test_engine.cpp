/*
 * Assembles an engine on a temporary directory and a database of its own, serves it on a free
 * loopback port, and makes clients that sign requests as a given caller. The constructor fills in
 * the configuration, lets the test change it, seeds grants for host mode and only then starts.
 * Each start reads the configuration anew, so a test can change it between Stop and Start. Signers
 * share one timestamp counter, which keeps rising across restarts.
 */
#include "testing/engine/test_engine.h"

#include <algorithm>

#include "corvane/app/storage.h"
#include "corvane/model/project_grant.h"
#include "protocol/signature.h"

namespace loom::test {

TestEngine::TestEngine(const Configure& configure) {
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory(dir.Path("work"));

  const db::PostgresAddress& address = db.address();
  config.database = {
      .host = address.host, .port = address.port, .user = address.user, .name = address.name};
  config.server.host = "127.0.0.1";
  // Port 0 lets the system choose a free port; Serve gives the real one, which Start keeps for
  // url().
  config.server.port = 0;
  config.platform.project_id = kProjectID;
  config.platform.hmac_secret = kEngineSecret;
  config.project.name = "测试项目";
  config.agent.kestrix_work_dir = dir.Path("work");
  // Engines of tests run side by side, each with the default range of project users.
  config.agent.project_user_claims = dir.Path("project-users");
  // The test's changes come after the defaults, so they win, and before the check below, which
  // depends on multi_project.
  if (configure) configure(config);

  if (config.platform.multi_project) {
    // Each of the company that a Caller names unless told otherwise.
    for (const std::string_view project : {kProjectID, kOtherProjectID}) {
      Insert(corvane::model::ProjectGrant{.project_id = std::string(project),
                                          .company_id = std::to_string(Caller().company_id)});
    }
  }
  Start();
}

TestEngine::~TestEngine() {
  Stop();
  // Members are destroyed after this body, so the process has left the directory before it is
  // removed.
  std::filesystem::current_path(previous_directory_);
}

void TestEngine::AsHost(corvane::config::Config& config) {
  config.platform.multi_project = true;
  config.platform.project_id.clear();
}

void TestEngine::AllowLoopback(corvane::config::Config& config) {
  config.outbound.allowed_hosts = {"127.0.0.1"};
}

void TestEngine::Start() {
  engine_.emplace(config, corvane::app::OpenStorage(config, clock), clock);
  port_ = MUST(engine_->Serve());
}

void TestEngine::Restart() {
  // Stopping first matters: Start opens the new storage before emplace would destroy an old
  // engine.
  Stop();
  Start();
}

std::string TestEngine::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

ApiClient TestEngine::api(const Caller& caller) const {
  return ApiClient(url() + "/api/v1", SignerFor(caller));
}

ApiClient TestEngine::signed_root(const Caller& caller) const {
  return ApiClient(url(), SignerFor(caller));
}

ApiClient::Signer TestEngine::SignerFor(Caller caller) const {
  // The signer keeps a pointer to this TestEngine, so its client must not be used after the engine
  // is gone. The caller is held by value.
  return [this, caller = std::move(caller)](http::ClientRequest& request) {
    http::Headers& headers = request.headers;
    headers.Set(protocol::kHeaderProjectID, caller.project_id);
    headers.Set(protocol::kHeaderCompanyID, std::to_string(caller.company_id));
    if (caller.user_id != 0) headers.Set(protocol::kHeaderUserID, std::to_string(caller.user_id));
    if (caller.admin) headers.Set(protocol::kHeaderPlatformAdmin, "1");
    if (!caller.machine_channel.empty()) {
      headers.Set(protocol::kHeaderMachineChannel, caller.machine_channel);
    }
    // Signing comes last, as SignV2 is given the headers set above.
    protocol::SignV2(headers, caller.secret, NextTimestamp(), request.body);
  };
}

// Equal requests within one millisecond would be taken for a replay.
int64_t TestEngine::NextTimestamp() const {
  const std::lock_guard lock(timestamp_mutex_);
  // With a last timestamp of 1000 and a clock at 1000 this gives 1001; with the clock at 1005 it
  // gives 1005. A burst may thus run slightly ahead of the clock.
  return last_timestamp_ = std::max(last_timestamp_ + 1, clock.Now().UnixMilli());
}

}  // namespace loom::test
