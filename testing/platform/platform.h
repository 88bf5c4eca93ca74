// A whole platform in the test process, on a fresh database and a free port.
//
//   test::Platform platform;
//   const auto ann = platform.SignUp("ann");
//   const uint64_t company = platform.AddCompany(ann);
//   EXPECT_EQ(ann.api.Get(fmt::format("/companies/{}", company)).Ok()["owner_id"], ann.id);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app/application.h"
#include "platform/model/instance.h"
#include "platform/model/member.h"
#include "platform/model/project.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/loopback/api_client.h"
#include "testing/platform_database/platform_database.h"

namespace loom::test {

// A logged-in user.
struct Account {
  uint64_t id = 0;
  std::string email;
  std::string token;
  ApiClient api;  // Calls "/api/v1" with the token.
};

// Any failure ends the test.
class Platform {
 public:
  using Configure = std::function<void(platform::config::Config&)>;

  // `configure` may change the configuration before the platform starts.
  explicit Platform(const Configure& configure = {}, platform::app::Surroundings surroundings = {});

  int port() const { return application_->port(); }
  std::string url() const;
  const http::Router& router() const { return application_->router(); }
  // Calls "/api/v1" without credentials.
  ApiClient api() const { return ApiClient(url() + "/api/v1"); }

  const TestDatabase& db() const { return db_; }
  // Runs in real time, and skips ahead on demand.
  ManualClock& clock() { return clock_; }
  platform::app::Services& services() { return application_->services(); }

  // These write their rows directly, past the routes' checks and rate limits.

  // The user "<name>@example.com", who has no password.
  Account SignUp(std::string_view name);
  Account SignUpSuperAdmin(std::string_view name = "root");
  uint64_t AddCompany(const Account& owner, std::string_view name = "Acme");
  // Gives the id of the member's row.
  uint64_t AddMember(uint64_t company_id, const Account& user,
                     std::string_view role = platform::model::Role::kMember);
  // A running project of the company's owner, with its budget row.
  uint64_t AddProject(uint64_t company_id, double total_budget = 0, std::string_view name = "Shop");
  // A running instance on loopback, whose secret is stored encrypted.
  uint64_t AddInstance(uint64_t project_id, std::string_view secret, int port = 0);

  // Calls "/api/v1" as the project's engine does: signed, each time with a fresh timestamp.
  ApiClient AsEngine(uint64_t project_id, std::string_view secret);

  // The live rows of a record type: MUST(platform.Rows<model::User>().Count()).
  template <db::Record R>
  db::Query<R> Rows() const {
    return db_.From<R>(Context::Background());
  }
  // Inserts the record and gives it back with its id.
  template <db::Record R>
  R Insert(R record) const {
    MUST(db_.Create(Context::Background(), record));
    return record;
  }

 private:
  ManualClock clock_{SystemClock().Now(), ManualClock::Flow::kRealTime};
  PlatformDatabase db_{{.clock = &clock_}};
  std::atomic<int64_t> signed_calls_ = 0;
  std::unique_ptr<platform::app::Application> application_;
};

}  // namespace loom::test
