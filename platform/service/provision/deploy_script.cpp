/*
 * Fills the deploy template with the values of one project and its engine. Each value is prepared
 * for the place where it lands: control characters are removed for comment lines, text in commands
 * is quoted for the shell, and numbers go in as they are.
 */
#include "platform/service/provision/deploy_script.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "base/os/environment.h"
#include "platform/service/provision/resources.h"

namespace loom::platform::service {
namespace {

constexpr size_t kEdgeTokenBytes = 24;
constexpr size_t kActivationCodeBytes = 12;

// Within single quotes only the quote itself is special to the shell, so each one closes the text,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  return '\'' + ReplaceAll(text, "'", R"('\'')") + '\'';
}

// So that the text cannot end a comment line.
std::string StripScriptCtrlChars(std::string text) {
  std::erase_if(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  return text;
}

}  // namespace

DeployRepo ResolveDeployRepo() {
  // A blank branch falls back to main. The URL has no fallback, so callers test it for being
  // empty.
  return {.url = Trim(os::GetEnv("QV_DEPLOY_REPO_URL")),
          .branch = FirstNonEmpty({Trim(os::GetEnv("QV_DEPLOY_REPO_BRANCH")), "main"})};
}

std::string GenerateDeployScript(const model::Project& project, const EngineCredentials& engine,
                                 int64_t ssh_port, Time now) {
  const DeployRepo repo = ResolveDeployRepo();
  const std::string address = StripScriptCtrlChars(engine.ip);
  // An address with a colon is IPv6 and gets brackets, so that a port can follow: ::1 becomes
  // [::1]. The secret is encoded as JSON first and quoted second, because the shell takes off the
  // outer quotes and leaves the inner ones for the YAML.
  return Render(resources::kDeploy,
                {{"name_comment", StripScriptCtrlChars(project.name)},
                 {"address_comment", address},
                 {"ssh_port", std::to_string(ssh_port)},
                 {"generated_at", now.Rfc3339()},
                 {"project_id", std::to_string(project.id)},
                 {"name", ShellQuote(project.name)},
                 {"address", ShellQuote(address.contains(':') ? '[' + address + ']' : address)},
                 {"port", std::to_string(engine.port)},
                 // A JSON string is also a YAML one.
                 {"yaml_secret", ShellQuote(Json(engine.secret).Encode())},
                 {"repo_url", ShellQuote(repo.url)},
                 {"repo_branch", ShellQuote(repo.branch)},
                 {"edge_token", crypto::RandomHex(kEdgeTokenBytes)},
                 {"activation_code", crypto::RandomHex(kActivationCodeBytes)}});
}

}  // namespace loom::platform::service
