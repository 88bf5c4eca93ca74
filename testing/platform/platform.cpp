#include "testing/platform/platform.h"

#include <utility>

#include "platform/model/role.h"
#include "platform/repository/companies.h"
#include "protocol/signature.h"

namespace loom::test {

namespace model = platform::model;

Platform::Platform(const Configure& configure, platform::app::Surroundings surroundings) {
  platform::config::Config config;
  config.server.port = 0;
  config.database = {db_.address()};
  config.jwt.secret = "test-jwt-secret";
  if (configure) configure(config);
  application_ =
      MUST(platform::app::Application::Start(std::move(config), clock_, std::move(surroundings)));
}

std::string Platform::url() const { return fmt::format("http://127.0.0.1:{}", port()); }

Account Platform::SignUp(std::string_view name) {
  const auto user =
      Insert(model::User{.email = fmt::format("{}@example.com", name), .name = std::string(name)});
  const auto token = MUST(services().auth.GenerateTokens(Context::Background(), user)).access_token;
  return {user.id, user.email, token, api().With("Authorization", "Bearer " + token)};
}

Account Platform::SignUpSuperAdmin(std::string_view name) {
  Account account = SignUp(name);
  MUST(Rows<model::User>().WhereID(account.id).Update({{"is_super_admin", true}}));
  return account;
}

uint64_t Platform::AddCompany(const Account& owner, std::string_view name) {
  model::Company company{.name = std::string(name), .owner_id = owner.id};
  MUST(platform::repository::CompanyRepository(db_).Create(Context::Background(), company));
  return company.id;
}

uint64_t Platform::AddMember(uint64_t company_id, const Account& user, std::string_view role) {
  const model::Member member{.company_id = company_id,
                             .user_id = user.id,
                             .role = std::string(role),
                             .permissions = model::StoredPermissionsForRole(role),
                             .joined_at = db_.Now()};
  return Insert(member).id;
}

uint64_t Platform::AddProject(uint64_t company_id, double total_budget, std::string_view name) {
  const auto company = MUST(Rows<model::Company>().WhereID(company_id).First());
  const auto project = Insert(model::Project{.company_id = company_id,
                                             .name = std::string(name),
                                             .status = model::ProjectStatus::kRunning,
                                             .owner_id = company.owner_id});
  Insert(model::ProjectBudget{.project_id = project.id, .total_budget = total_budget});
  return project.id;
}

uint64_t Platform::AddInstance(uint64_t project_id, std::string_view secret, int port) {
  const model::Instance instance{.project_id = project_id,
                                 .ip = "127.0.0.1",
                                 .status = model::InstanceStatus::kRunning,
                                 .hmac_secret_enc = MUST(services().encryptor.Encrypt(secret)),
                                 .corvane_port = port};
  return Insert(instance).id;
}

ApiClient Platform::AsEngine(uint64_t project_id, std::string_view secret) {
  // Even timestamps of one instant differ, as each carries the number of its call.
  const auto sign = [this, secret = std::string(secret)](http::ClientRequest& request) {
    const int64_t timestamp = clock_.Now().Unix() * 1000 + signed_calls_++ % 1000;
    protocol::SignV1(request.headers, secret, timestamp, request.body);
  };
  return api().With(protocol::kHeaderProjectID, std::to_string(project_id)).SignedBy(sign);
}

}  // namespace loom::test
