#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/port_relay.h"
#include "base/task/task_group.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::deploy {

// How long a hosted program must run to count as started.
inline constexpr Duration kStartTime = 2s;

// Where the engine serves its pages and every project's products from, in its working directory.
inline constexpr std::string_view kWebRoot = "./web";

// The folder beside `web_root` (beside its real place, once that is there) in which products are
// put together, outside the served tree, before they are swapped in.
std::string StagingRootOf(std::string_view web_root);

// The folder below `web_root` that holds each project's published product, in a folder named by the
// project's id.
std::string PublishedRootOf(std::string_view web_root);

// The folder beside `web_root` (beside its real place, once that is there) that holds each hosted
// server program's folder: the program and its "server.log", which are not served.
std::string HostedRootOf(std::string_view web_root);

// A directory in the staging root, removed on destruction with whatever it then holds.
struct StagingDir {
  std::string path;
  ScopeExit removal;
};

// Publishes projects' products below the engine's web root, and keeps hosted server programs in
// folders of their own outside it (HostedRootOf), each its project's user's alone. A product is
// put together elsewhere and swapped in whole, so a deployment that fails leaves the previous one
// up. Paths must have been
// confined by the caller; each deployment gives the product's URL. Thread-safe.
class LocalHosting {
 public:
  // `confinement` is that of the builds and of the programs that are started; `clock` times their
  // start. The port of a confined program is relayed from the IP address `listen_host` and its
  // twin of the other family (the loopback address, or every address), or from every address
  // where it is empty.
  LocalHosting(std::string web_root, std::string server_url, config::ProjectConfinement confinement,
               Clock& clock, std::string listen_host = "")
      : web_root_(std::move(web_root)),
        server_url_(std::move(server_url)),
        confinement_(std::move(confinement)),
        clock_(clock),
        listen_host_(std::move(listen_host)) {}

  const config::ProjectConfinement& confinement() const { return confinement_; }

  std::string GetPublicURL(uint64_t project_id) const;

  Result<std::string> DeployStaticSite(uint64_t project_id, const std::string& source_dir);
  // Publishes `build_dir`; without one, what "npm run build" makes of `source_dir`.
  Result<std::string> DeploySPA(const Context& ctx, uint64_t project_id,
                                const std::string& source_dir, const std::string& build_dir);
  // Starts the program in the place of the project's previous one. `port` forms the URL; where the
  // program runs confined, in a network of its own, the host's `port` is relayed to it there, and
  // stays held by the engine from then until Stop, across later deploys, whether or not a program
  // answers there: a visitor whom none answers is refused with a 503. A
  // program that ends within its start (kStartTime), by itself, by a signal or past a bound of its
  // project's, has not started: the deploy fails, saying how it ended.
  Result<std::string> DeployGoBinary(uint64_t project_id, const std::string& program, int64_t port);

  Result<StagingDir> NewStagingDir() const;
  // Gives `path`, which lies in the engine's own staging, to the host user that the project's
  // programs run as, where they run as one, so that they can write there.
  Result<void> GiveToProject(uint64_t project_id, const std::string& path) const;

  // Ends every program that was started, and lets no other start.
  void Stop();

 private:
  std::string ProjectDir(uint64_t project_id) const;
  std::string ProgramDir(uint64_t project_id) const;
  Result<std::string> PublishTree(uint64_t project_id, const std::string& source,
                                  std::string_view copy_step, std::string_view log_message);
  // Puts the staging's new product at `target`, and what was there into the staging.
  Result<void> SwapIn(const std::string& target, const StagingDir& staging) const;
  // How a program that was started ended, once it has.
  struct Ending;
  struct Started {
    int pid = 0;
    std::shared_ptr<Ending> ending;
  };
  Result<Started> StartProgram(uint64_t project_id, std::string_view name, int64_t port);
  // Waits out the program's start; fails where it ended meanwhile.
  Result<void> AwaitStart(const Ending& ending) const;

  const std::string web_root_;
  const std::string server_url_;
  const config::ProjectConfinement confinement_;
  Clock& clock_;
  const std::string listen_host_;
  const Canceller lifetime_;
  std::mutex mutex_;  // Held while a product is swapped in.
  // A project's program, which ends with it, and its relay's folder with the program.
  struct Hosted {
    explicit Hosted(const Context& lifetime) : waiter("hosted program", lifetime) {}

    TaskGroup waiter;
  };
  // The way from the host to a project's confined program, which outlives the program: held from
  // its first deploy on, so that no other user of the host may take its port between two.
  struct HeldPort {
    int port = 0;
    std::unique_ptr<http::PortRelay> relay;
  };
  // Relays `port` to the socket that the program will listen on as `maker`: by the relay that
  // holds it already, or by a new one, which takes the place of the one at an earlier port once
  // it listens. Called with `mutex_` held.
  Result<void> HoldPort(uint64_t project_id, int port, std::string socket_path,
                        std::optional<int> maker);
  std::map<uint64_t, HeldPort> ports_;   // Guarded by `mutex_`; ends after the programs.
  std::map<uint64_t, Hosted> programs_;  // Guarded by `mutex_`.
};

}  // namespace loom::corvane::deploy
