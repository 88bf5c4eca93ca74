#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/task/task_group.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::deploy {

// Where the engine serves its pages and every project's products from, in its working directory.
inline constexpr std::string_view kWebRoot = "./web";

// The folder beside `web_root` (beside its real place, once that is there) in which products are
// put together, outside the served tree, before they are swapped in.
std::string StagingRootOf(std::string_view web_root);

// A directory in the staging root, removed on destruction with whatever it then holds.
struct StagingDir {
  std::string path;
  ScopeExit removal;
};

// Publishes projects' products below the engine's web root. A product is put together elsewhere and
// swapped in whole, so a deployment that fails leaves the previous one up. Paths must have been
// confined by the caller; each deployment gives the product's URL. Thread-safe.
class LocalHosting {
 public:
  // `confinement` is that of the builds and of the programs that are started.
  LocalHosting(std::string web_root, std::string server_url, config::ProjectConfinement confinement)
      : web_root_(std::move(web_root)),
        server_url_(std::move(server_url)),
        confinement_(std::move(confinement)) {}

  const config::ProjectConfinement& confinement() const { return confinement_; }

  std::string GetPublicURL(uint64_t project_id) const;

  Result<std::string> DeployStaticSite(uint64_t project_id, const std::string& source_dir);
  // Publishes `build_dir`; without one, what "npm run build" makes of `source_dir`.
  Result<std::string> DeploySPA(const Context& ctx, uint64_t project_id,
                                const std::string& source_dir, const std::string& build_dir);
  // Starts the program in the place of the project's previous one. `port` only forms the URL.
  Result<std::string> DeployGoBinary(uint64_t project_id, const std::string& program, int64_t port);

  Result<StagingDir> NewStagingDir() const;

  // Ends every program that was started, and lets no other start.
  void Stop();

 private:
  std::string ProjectDir(uint64_t project_id) const;
  Result<std::string> PublishTree(uint64_t project_id, const std::string& source,
                                  std::string_view copy_step, std::string_view log_message);
  Result<void> SwapIn(uint64_t project_id, const StagingDir& staging) const;
  Result<int> StartProgram(uint64_t project_id, std::string_view name);

  const std::string web_root_;
  const std::string server_url_;
  const config::ProjectConfinement confinement_;
  const Canceller lifetime_;
  std::mutex mutex_;                        // Held while a product is swapped in.
  std::map<uint64_t, TaskGroup> programs_;  // Erasing a project's group kills its program.
};

}  // namespace loom::corvane::deploy
