#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/app/engine.h"
#include "corvane/config/config.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"
#include "testing/loopback/api_client.h"

namespace loom::test {

inline constexpr std::string_view kProjectID = "7";
inline constexpr std::string_view kOtherProjectID = "8";
inline constexpr std::string_view kEngineSecret = "test-engine-secret";

// On whose behalf the platform signs a request.
struct Caller {
  std::string project_id{kProjectID};
  uint64_t user_id = 42;  // The operator "u42"; 0 for no person.
  bool admin = false;
  uint64_t company_id = 1;
  std::string machine_channel;  // With no person: a call of the platform itself.
  std::string secret{kEngineSecret};
};

// The real engine, assembled in the test's process on a database of its own and served on loopback.
// The process works in `dir` while it lives, and HOME points there, so make only one at a time.
//
//   TestEngine engine([&](auto& config) { config.llm.deepseek.base_url = model.url(); });
//   const Json task = engine.api().Post("/agent/tasks", {{"title", "t"}}).Ok();
//   EXPECT_EQ(MUST(engine.Rows<model::TaskQueue>().Count()), 1);
//
// Stand-ins that the engine talks to must be declared before it, so that they outlive it.
class TestEngine {
 public:
  using Configure = std::function<void(corvane::config::Config&)>;

  explicit TestEngine(const Configure& configure = {});
  ~TestEngine();

  // Sets host mode, for `configure`. Both test projects are granted under the host's secret, each
  // of a Caller's default company.
  static void AsHost(corvane::config::Config& config);
  // Lets webhooks, connector addresses and agents reach the stand-ins on 127.0.0.1, for
  // `configure`.
  static void AllowLoopback(corvane::config::Config& config);

  // Signs as the platform does. Paths lie below "/api/v1".
  ApiClient api(const Caller& caller = {}) const;
  // The same, but paths lie below the root.
  ApiClient signed_root(const Caller& caller = {}) const;
  // Signs nothing. Paths lie below the root.
  ApiClient anonymous() const { return ApiClient(url()); }
  // These change with every start.
  std::string url() const;
  int port() const { return port_; }

  // The components of a phase: engine.Get<wiring::Core>().hub.
  template <typename P>
  P& Get() const {
    return engine_->phases().Get<P>();
  }
  const http::Router& router() const { return engine_->router(); }

  template <typename R>
  db::Query<R> Rows() const {
    return db.From<R>(ctx);
  }
  // Inserts a record and gives it back with its id and defaults.
  template <typename R>
  R Insert(R record) const {
    MUST(db.Create(ctx, record));
    return record;
  }

  // Stop shuts down in order; Start brings up a new engine on the same data, with `config` as it is
  // then. Rows seeded in between are what an earlier process left behind.
  void Stop() { engine_.reset(); }
  void Start();
  void Restart();

  const Context ctx = Context::Background();
  // Runs in real time, and skips ahead on request.
  ManualClock clock{SystemClock().Now(), ManualClock::Flow::kRealTime};
  // Its "work" folder is the base of the projects' workspaces.
  const TempDir dir;
  // A pool of the test's own, open also while the engine is stopped.
  EngineDatabase db{{.clock = &clock}};
  corvane::config::Config config;

 private:
  ApiClient::Signer SignerFor(Caller caller) const;
  int64_t NextTimestamp() const;

  const std::filesystem::path previous_directory_ = std::filesystem::current_path();
  const ScopedEnv home_{"HOME", dir.path()};
  mutable std::mutex timestamp_mutex_;
  mutable int64_t last_timestamp_ = 0;
  std::optional<corvane::app::Engine> engine_;
  int port_ = 0;
};

}  // namespace loom::test
