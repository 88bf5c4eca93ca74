#include <linux/capability.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <thread>

#include "base/confine/confinement.h"
#include "base/confine/launcher_posix.h"
#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/run.h"
#include "base/os/scheduling.h"
#include "base/os/shell.h"
#include "base/os/spawn_posix.h"
#include "base/os/turns.h"
#include "testing/basics/assertions.h"
#include "testing/basics/marked_processes.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/silent_socket.h"
#include "testing/basics/temp_dir.h"

namespace loom::confine {

using namespace os;
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const Context kCtx = Context::Background();

// A host with one project's folder, a folder beside it and a secret of the engine's.
struct Host {
  test::TempDir root;
  std::string home = (root.Write("project/kept", "mine\n"), root.Path("project"));
  std::string other = root.Write("other/notes", "other project's notes\n");
  std::string secret = root.Write("engine.yaml", "password: hunter2\n");

  Command Confined(std::string script) const {
    return {.program = "bash",
            .args = {"-c", std::move(script)},
            .dir = home,
            .combine_output = true,
            .confinement = Confinement{.home = home, .required_by = "test.confine"}};
  }
};

TEST(Confinement, SeesItsOwnFolderAndTheSystemButNothingElseOfTheHost) {
  const Host host;
  const test::ScopedEnv variable("ENGINE_ONLY_VARIABLE", "engine-secret");
  const RunResult run =
      os::Run(kCtx, host.Confined(fmt::format(
                        R"(cat kept; echo new >made; id -u; echo "home=$HOME"; env;
                   cat {0} {1}; ls {2}; cat /etc/shadow; ls /root;
                   echo x >{3}/planted || echo "write refused"; echo x >/usr/planted; echo x >/planted;
                   echo private >/tmp/scratch && cat /tmp/scratch; ls /usr/bin/bash)",
                        host.secret, host.other, host.root.path(), host.root.Path("other"))));

  EXPECT_THAT(run.out.text, HasSubstr("mine\n"));
  EXPECT_EQ(host.root.Read("project/made"), "new\n");
  // What it makes is its own alone, whatever the engine's mask.
  EXPECT_EQ(std::filesystem::status(host.root.Path("project/made")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(run.out.text, HasSubstr("\n1000\n"));
  EXPECT_THAT(run.out.text, HasSubstr("home=" + host.home));
  EXPECT_THAT(run.out.text, HasSubstr("private\n"));
  EXPECT_THAT(run.out.text, HasSubstr("/usr/bin/bash"));
  EXPECT_THAT(run.out.text, HasSubstr("write refused"));
  EXPECT_THAT(run.out.text, HasSubstr("/usr/planted: Read-only file system"));
  EXPECT_THAT(run.out.text, HasSubstr("/planted: Read-only file system"));
  for (const std::string_view leak :
       {"hunter2", "other project's notes", "engine-secret", "root:"}) {
    EXPECT_THAT(run.out.text, Not(HasSubstr(leak))) << run.out.text;
  }
  EXPECT_FALSE(host.root.Exists("other/planted"));
}

TEST(Confinement, HidesNamedPathsAndMountsFurtherFoldersWhereAsked) {
  const Host host;
  const std::string logs = host.root.Write("logs/bucket/old.jsonl", "{}\n");
  Command command =
      host.Confined(R"(cat .secret/key; echo line >>"$HOME/logs/new.jsonl"; echo "$AGENT_KEY")");
  host.root.Write("project/.secret/key", "private key\n");
  ConfinementOf(command)->hidden = {host.root.Path("project/.secret"), host.secret};
  ConfinementOf(command)->writable = {
      {.source = host.root.Path("logs/bucket"), .target = host.home + "/logs"}};
  command.env = {"AGENT_KEY=agent-own-key"};
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, Not(HasSubstr("private key")));
  EXPECT_THAT(run.out.text, HasSubstr("agent-own-key"));
  EXPECT_EQ(host.root.Read("logs/bucket/new.jsonl"), "line\n");
  EXPECT_EQ(host.root.Read("project/.secret/key"), "private key\n");
}

// A child working in a folder that holds others' folders as well as its own, such as a projects'
// base, sees only its own of them; and what is hidden inside its own stays hidden.
TEST(Confinement, KeepsInViewWhatItMayWriteBelowAHiddenFolder) {
  const Host host;
  host.root.Write("project/shared/owner-notes", "first project's notes\n");
  host.root.Write("project/shared/7/notes", "project 7's notes\n");
  host.root.Write("project/shared/8/.secret/key", "private key\n");
  host.root.Write("project/shared/.owner", "7");
  Command command = host.Confined(
      R"(ls shared; cat shared/owner-notes shared/7/notes shared/8/.secret/key;
         echo mine >shared/8/made; echo x >shared/planted || echo "write refused")");
  // A file hidden below the hidden folder too, as one of the engine's may be.
  ConfinementOf(command)->hidden = {host.root.Path("project/shared/8/.secret"),
                                    host.root.Path("project/shared"),
                                    host.root.Path("project/shared/.owner")};
  ConfinementOf(command)->writable = {{.source = host.root.Path("project/shared/8")}};
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, HasSubstr("8\n"));
  EXPECT_EQ(host.root.Read("project/shared/8/made"), "mine\n");
  EXPECT_THAT(run.out.text, HasSubstr("write refused"));
  EXPECT_FALSE(host.root.Exists("project/shared/planted"));
  for (const std::string_view leak :
       {"first project's notes", "project 7's notes", "private key"}) {
    EXPECT_THAT(run.out.text, Not(HasSubstr(leak))) << run.out.text;
  }
}

// A folder checked and held is what the child is given: a program that swaps it for a link between
// the check and the start (as one of another project may, for a project yet to come) does not give
// the child what the link names, and the descriptor that carried the folder does not reach it.
TEST(Confinement, IsGivenTheFoldersHeldWhateverTheirPathsLeadToByThen) {
  const Host host;
  host.root.Write("project/9/notes", "project 9's notes\n");
  host.root.Write("logs/bucket/old.jsonl", "{}\n");
  Command command = host.Confined(
      R"(cat notes; echo mine >made; echo line >>"$HOME/logs/new.jsonl"; ls /proc/self/fd)");
  command.dir = host.root.Path("project/9");
  ConfinementOf(command)->home = command.dir;
  ConfinementOf(command)->held_home =
      std::make_shared<const Folder>(MUST(Folder::HoldAt(command.dir)));
  ConfinementOf(command)->writable = {{.source = host.root.Path("logs/bucket"),
                                       .target = command.dir + "/logs",
                                       .held = std::make_shared<const Folder>(
                                           MUST(Folder::HoldAt(host.root.Path("logs/bucket"))))}};
  for (const std::string_view held : {"project/9", "logs/bucket"}) {
    std::filesystem::rename(host.root.Path(held), host.root.Path(fmt::format("{}-moved", held)));
    std::filesystem::create_directory_symlink(host.root.Path("other"), host.root.Path(held));
  }
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, HasSubstr("project 9's notes")) << run.out.text;
  EXPECT_EQ(host.root.Read("project/9-moved/made"), "mine\n");
  EXPECT_EQ(host.root.Read("logs/bucket-moved/new.jsonl"), "line\n");
  EXPECT_THAT(run.out.text, Not(HasSubstr("other project's notes")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host.root.Path("other")),
                          std::filesystem::directory_iterator()),
            1);
  // Its standard streams, and the folder that ls itself lists.
  EXPECT_THAT(run.out.text, HasSubstr("0\n1\n2\n3\n")) << run.out.text;
  EXPECT_THAT(run.out.text, Not(HasSubstr("\n4\n"))) << run.out.text;
}

// A folder on the way to a hidden one is made a mount point of its own from a folder held too. A
// child that works in the projects' base and is shown the shared folder, where other projects'
// folders are hidden, is given the shared folder held, though a program swaps another in at its
// name between the check and the start.
TEST(Confinement, PinsTheFoldersHeldOnTheWayToHiddenOnes) {
  const Host host;
  const std::string base = host.root.Path("base");
  const std::string shared = host.root.Path("base/project");
  host.root.Write("base/project/notes", "first project's notes\n");
  host.root.Write("base/project/8/notes", "project 8's notes\n");
  Command command = host.Confined("cat project/notes project/8/notes; echo mine >project/made");
  command.dir = base;
  ConfinementOf(command)->home = base;
  ConfinementOf(command)->held_home = std::make_shared<const Folder>(MUST(Folder::HoldAt(base)));
  ConfinementOf(command)->writable = {
      {.source = shared, .held = std::make_shared<const Folder>(MUST(Folder::HoldAt(shared)))}};
  ConfinementOf(command)->hidden = {host.root.Path("base/project/8")};
  std::filesystem::rename(shared, host.root.Path("base/project-held"));
  host.root.Write("base/project/notes", "swapped in\n");
  host.root.Write("base/project/8/notes", "swapped in 8\n");
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, HasSubstr("first project's notes")) << run.out.text;
  EXPECT_EQ(host.root.Read("base/project-held/made"), "mine\n");
  for (const std::string_view leak : {"swapped in", "project 8's notes"}) {
    EXPECT_THAT(run.out.text, Not(HasSubstr(leak))) << run.out.text;
  }
}

// What is hidden is given to the launcher by its path, and a program that may write the folder
// that holds it could swap it between the check and the start. In every sandbox of that folder's
// project made since the hidden path was there, that path is a mount point, which none of its
// programs can move, remove, or put a link in place of.
TEST(Confinement, CannotSwapWhatIsHiddenInItsOwnFolder) {
  const Host host;
  host.root.Write("project/8/notes", "project 8's notes\n");
  host.root.Write("project/.owner", "7");
  Command command = host.Confined(R"(mkdir spare in-place
    for hidden in 8 .owner; do
      mv "$hidden" moved; mv -T in-place "$hidden"; rm -rf "$hidden"; ln -sfn / "$hidden"
      python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).renameat2(
          -100, sys.argv[1].encode(), -100, b"spare", 2))' "$hidden" || echo "exchange refused"
    done; echo done)");
  ConfinementOf(command)->held_home =
      std::make_shared<const Folder>(MUST(Folder::HoldAt(host.home)));
  ConfinementOf(command)->hidden = {host.root.Path("project/8"), host.root.Path("project/.owner")};
  const RunResult run = os::Run(kCtx, command);

  EXPECT_EQ(CountOccurrences(run.out.text, "exchange refused"), 2U) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("done")) << run.out.text;
  EXPECT_EQ(host.root.Read("project/8/notes"), "project 8's notes\n") << run.out.text;
  EXPECT_EQ(host.root.Read("project/.owner"), "7");
  EXPECT_FALSE(host.root.Exists("project/moved"));
  EXPECT_FALSE(host.root.Exists("project/spare/notes"));
}

// A child working in a folder that holds one of the engine's below a folder of its own can neither
// move that folder away nor put a link where the engine's is.
TEST(Confinement, CannotMoveAFolderThatHoldsAHiddenOneAway) {
  const Host host;
  host.root.Write("project/data/media/picture", "engine's picture\n");
  Command command = host.Confined(
      R"(mv data moved || echo "move refused"; mv data/media data/old || echo "move refused";
         rm -rf data || echo "remove refused"; mkdir -p loot data && ln -s "$PWD/loot" data/media)");
  ConfinementOf(command)->hidden = {host.root.Path("project/data/media")};
  const RunResult run = os::Run(kCtx, command);

  EXPECT_FALSE(host.root.Exists("project/moved")) << run.out.text;
  EXPECT_FALSE(std::filesystem::is_symlink(host.root.Path("project/data/media"))) << run.out.text;
  EXPECT_EQ(host.root.Read("project/data/media/picture"), "engine's picture\n");
}

// A TCP listener of the test's on a loopback address, which counts who reached it.
class Listener {
 public:
  explicit Listener(bool v6)
      : socket_(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
      auto& in = reinterpret_cast<sockaddr_in6&>(address);
      in = {.sin6_family = AF_INET6, .sin6_addr = in6addr_loopback};
      size = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in = {.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
      size = sizeof in;
    }
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(socket_.get(), 16), 0);
    EXPECT_EQ(getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  int port() const { return port_; }
  // Whether anyone has connected, without waiting.
  bool Reached() const {
    const Descriptor peer(accept(socket_.get(), nullptr, nullptr));
    return peer.is_open();
  }

 private:
  Descriptor socket_;
  int port_ = 0;
};

// Stands in for the engine's proxy on a Unix socket: answers one request with what it was sent.
class ProxyStandIn {
 public:
  explicit ProxyStandIn(std::string path)
      : path_(std::move(path)), socket_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{.sun_family = AF_UNIX};
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(chmod(path_.c_str(), 0666), 0);
    EXPECT_EQ(listen(socket_.get(), 4), 0);
    server_ = std::jthread([this] {
      const Descriptor peer(accept(socket_.get(), nullptr, nullptr));
      if (!peer.is_open()) return;  // Asked nothing.
      ucred credentials{};
      socklen_t credentials_size = sizeof credentials;
      if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &credentials_size) == 0) {
        peer_uid_ = static_cast<int>(credentials.uid);
      }
      std::string request(4096, '\0');
      const ssize_t size = read(peer.get(), request.data(), request.size());
      request.resize(std::max<ssize_t>(size, 0));
      const std::string line = request.substr(0, request.find("\r\n"));
      const std::string reply =
          fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                      line.size() + 1, line + "\n");
      EXPECT_EQ(write(peer.get(), reply.data(), reply.size()), std::ssize(reply));
    });
  }
  ~ProxyStandIn() { shutdown(socket_.get(), SHUT_RDWR); }
  const std::string& path() const { return path_; }
  // The host user of the one who asked, once it has; -1 before.
  int peer_uid() const { return peer_uid_; }

 private:
  std::string path_;
  Descriptor socket_;
  std::atomic<int> peer_uid_ = -1;
  std::jthread server_;
};

// What a child of its own network tries: TCP to the test's listeners on both loopback addresses,
// with bash's own connect, which knows no proxy, and a request through the proxy with curl.
std::string NetworkProbe(const Listener& v4, const Listener& v6) {
  return fmt::format(
      R"(for address in 127.0.0.1:{} [::1]:{}; do
           host=${{address%:*}}; host=${{host#[}}; host=${{host%]}}
           (exec 3<>/dev/tcp/$host/${{address##*:}}) 2>/dev/null && echo "reached $address"
         done
         echo "proxy=$HTTP_PROXY,$https_proxy"
         for change in "echo >/run/relay/bin" "chmod 777 /run/relay/bin" "rm -f /run/relay/bin"; do
           eval "$change" 2>/dev/null && echo "changed the relay: $change"
         done
         for held in /proc/$$/fd/*; do echo holds $(readlink $held); done
         curl -sS --max-time 20 http://stand-in.invalid/page)",
      v4.port(), v6.port());
}

TEST(Confinement, GivesTheChildANetworkOfItsOwnWithTheProxyAsTheOneWayOut) {
  const Host host;
  const Listener v4(false), v6(true);
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  Command command = host.Confined(NetworkProbe(v4, v6));
  ConfinementOf(command)->network.proxy_socket = proxy.path();
  const RunResult run = os::Run(kCtx.WithTimeout(60s), command);

  EXPECT_THAT(run.out.text, Not(HasSubstr("reached"))) << run.out.text;
  EXPECT_FALSE(v4.Reached());
  EXPECT_FALSE(v6.Reached());
  EXPECT_THAT(run.out.text, HasSubstr("proxy=http://127.0.0.1:3128,http://127.0.0.1:3128"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("changed the relay")));
  EXPECT_THAT(run.out.text, HasSubstr("GET http://stand-in.invalid/page HTTP/1.1\n"));
  // The relay reaches the proxy through a descriptor, which the child does not inherit.
  EXPECT_THAT(run.out.text, Not(HasSubstr("proxy.sock"))) << run.out.text;
}

// The engine may start the sandbox as a user of the project's own, for whom the proxy's socket
// and the relay's folder must be open too.
TEST(Confinement, ItsNetworkWorksForAChildThatRunsAsAnotherUser) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const Host host;
  std::filesystem::permissions(host.root.path(), std::filesystem::perms::all);
  std::filesystem::permissions(host.home, std::filesystem::perms::all);
  const Listener v4(false), v6(true);
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  Command command =
      host.Confined(NetworkProbe(v4, v6) + "; echo; stat -c %u made-by-child; touch made-by-child");
  ConfinementOf(command)->network.proxy_socket = proxy.path();
  ConfinementOf(command)->user = Owner{.uid = 12345, .gid = 12345};
  command.combine_output = true;
  const RunResult run = os::Run(kCtx.WithTimeout(60s), command);

  EXPECT_EQ(std::filesystem::status(host.root.Path("project/made-by-child")).type(),
            std::filesystem::file_type::regular)
      << run.out.text;
  struct stat made{};
  ASSERT_EQ(stat(host.root.Path("project/made-by-child").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, 12345u);
  EXPECT_THAT(run.out.text, Not(HasSubstr("reached"))) << run.out.text;
  EXPECT_FALSE(v4.Reached());
  EXPECT_FALSE(v6.Reached());
  EXPECT_THAT(run.out.text, Not(HasSubstr("changed the relay")));
  EXPECT_THAT(run.out.text, HasSubstr("GET http://stand-in.invalid/page HTTP/1.1\n"));
}

// Without a proxy, its own loopback is all that a child reaches; its own listener answers there.
TEST(Confinement, WithoutAProxyTheChildReachesOnlyItsOwnLoopback) {
  const Host host;
  const Listener v4(false), v6(true);
  const RunResult run = os::Run(kCtx.WithTimeout(60s), host.Confined(fmt::format(
                                                           R"(echo "proxy=[$HTTP_PROXY]"
             (exec 3<>/dev/tcp/127.0.0.1/{0}) 2>/dev/null && echo "reached the host's"
             python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", {0})); s.listen(); print("own listener on the same port")'
          )",
                                                           v4.port())));

  EXPECT_THAT(run.out.text, HasSubstr("proxy=[]"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("reached"))) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("own listener on the same port")) << run.out.text;
  EXPECT_FALSE(v4.Reached());
}

// A host user of its own for each test process, so that tests beside each other count apart.
Owner TestUser() {
  const int id = 2'100'000'000 + static_cast<int>(getpid() % 1'000'000);
  return {.uid = id, .gid = id};
}

// Root's test host, with the folders on the way open to others and the project's folder its user's.
struct OwnHost : Host {
  Owner user = TestUser();
  // Where it sees them, as it sees those of the system's folders.
  std::string root_only = root.Write("project/root-only", "root's own secret\n");
  std::string readable = root.Write("project/readable", "anyone may read this\n");

  OwnHost() {
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(root_only, std::filesystem::perms(0600));
    std::filesystem::permissions(readable, std::filesystem::perms(0644));
    EXPECT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
  }

  Command AsUser(std::string script) const {
    Command command = Confined(std::move(script));
    ConfinementOf(command)->user = user;
    return command;
  }
};

TEST(Confinement, RunsAsAHostUserOfItsOwnThatReadsOnlyWhatAnyUserMay) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  const RunResult run =
      os::Run(kCtx, host.AsUser(fmt::format("cat {} {}; echo new >made; mkdir folder; id -G",
                                            host.root_only, host.readable)));

  EXPECT_THAT(run.out.text, HasSubstr("anyone may read this"));
  EXPECT_THAT(run.out.text, Not(HasSubstr("root's own secret")));
  EXPECT_THAT(run.out.text, HasSubstr("Permission denied"));
  struct stat made{};
  ASSERT_EQ(stat(host.root.Path("project/made").c_str(), &made), 0) << run.out.text;
  EXPECT_EQ(made.st_uid, static_cast<uid_t>(host.user.uid));
  EXPECT_EQ(made.st_gid, static_cast<gid_t>(host.user.gid));
  EXPECT_EQ(made.st_mode & 07777, 0600U);
  ASSERT_EQ(stat(host.root.Path("project/folder").c_str(), &made), 0) << run.out.text;
  EXPECT_EQ(made.st_mode & 07777, 0700U);
  // No supplementary group is left: inside, the one group is its own.
  EXPECT_THAT(run.out.text, HasSubstr("\n1000\n"));
}

// The launcher, which runs as the child's user, opens each folder on its way to a mount point that
// it makes below a folder bound from the host, as a projects' base of the engine's holds them: the
// folder that the child's logs are mounted on, and one of the engine's hidden in its view. Each
// project's user may then open those folders, a later one's launch leaving the earlier one's way
// open, and so may one again after their modes were narrowed; others still only pass them.
TEST(Confinement, ItsUserOpensTheWayToItsMountsThroughFoldersThatOthersOnlyPass) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const test::TempDir root;
  const Owner first = TestUser();
  const Owner second{.uid = first.uid + 1'000'000, .gid = first.gid + 1'000'000};
  const std::string base = root.Path("base");
  const std::string logs = root.Path("logs");
  root.Write("base/engine/secret/key", "private key\n");
  std::filesystem::create_directories(base + "/.claude/projects/bucket");
  std::filesystem::create_directories(logs);
  const std::vector<std::string> passed = {root.path(), base, base + "/.claude",
                                           base + "/.claude/projects", base + "/engine"};
  const auto narrow = [&] {
    for (const std::string& folder : passed) {
      std::filesystem::permissions(folder, std::filesystem::perms(0711));
    }
  };
  narrow();
  std::filesystem::permissions(base + "/engine/secret", std::filesystem::perms(0700));
  const auto runs = [&](const Owner& user) {
    std::filesystem::remove(logs + "/new.jsonl");
    EXPECT_EQ(chown(logs.c_str(), user.uid, user.gid), 0);
    const RunResult run = os::Run(
        kCtx, {.program = "bash",
               .args = {"-c", R"(echo line >>"$HOME/.claude/projects/bucket/new.jsonl";
                           cat "$HOME/engine/secret/key"; echo x >"$HOME/planted" || echo refused)"},
               .combine_output = true,
               .confinement = Confinement{
                   .home = base,
                   .writable = {{.source = logs, .target = base + "/.claude/projects/bucket"}},
                   .hidden = {base + "/engine/secret"},
                   .user = user,
                   .required_by = "test.confine"}});
    EXPECT_EQ(root.Read("logs/new.jsonl"), "line\n") << user.uid;
    EXPECT_TRUE(run.outcome) << user.uid << ": " << run.outcome.error().text() << run.out.text;
    EXPECT_THAT(run.out.text, Not(HasSubstr("private key")));
    EXPECT_THAT(run.out.text, HasSubstr("refused"));
  };
  const auto lists = [&](const Owner& user, const std::string& folder) {
    return os::Run(kCtx,
                   {.program = "setpriv",
                    .args = {fmt::format("--reuid={}", user.uid),
                             fmt::format("--regid={}", user.gid), "--clear-groups", "ls", folder},
                    .combine_output = true})
        .outcome.has_value();
  };
  runs(first);
  runs(second);
  for (const std::string& folder : passed | std::views::drop(1)) {
    EXPECT_TRUE(lists(first, folder)) << folder;
  }
  narrow();
  runs(first);

  for (const std::string& folder : passed) {
    EXPECT_FALSE(lists(Owner{.uid = 65534, .gid = 65534}, folder))
        << folder << " is listed by others";
  }
  EXPECT_EQ(std::filesystem::status(base).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::others_exec);
}

// The entry that lets a user open a folder on the way widens the list's mask, which bounds the
// folder's group: a group that a change of mode narrowed since the list was made stays so.
TEST(Confinement, OpeningTheWayLeavesTheFolderToItsGroupAsItsModeLastSaid) {
  const test::TempDir root;
  const std::string folder = root.Path("base");
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0750));
  const Owner first{.uid = 2'100'999'011, .gid = 2'100'999'011};
  const Owner second{.uid = 2'100'999'012, .gid = 2'100'999'012};
  // What the folder's owning group, and each user by its entry, may do with it now.
  const auto allowed = [&] {
    std::array<char, 256> raw{};
    const ssize_t size =
        getxattr(folder.c_str(), "system.posix_acl_access", raw.data(), raw.size());
    EXPECT_GT(size, static_cast<ssize_t>(sizeof(posix_acl_xattr_header))) << std::strerror(errno);
    std::map<std::pair<uint16_t, uint32_t>, uint16_t> perms;
    for (size_t at = sizeof(posix_acl_xattr_header);
         at + sizeof(posix_acl_xattr_entry) <= static_cast<size_t>(std::max<ssize_t>(size, 0));
         at += sizeof(posix_acl_xattr_entry)) {
      posix_acl_xattr_entry entry{};
      std::memcpy(&entry, raw.data() + at, sizeof entry);
      const bool named = entry.e_tag == ACL_USER || entry.e_tag == ACL_GROUP;
      perms[{entry.e_tag, named ? entry.e_id : 0}] = entry.e_perm;
    }
    const uint16_t mask = perms[{ACL_MASK, 0}];
    return std::array<uint16_t, 3>{
        static_cast<uint16_t>(perms[{ACL_GROUP_OBJ, 0}] & mask),
        static_cast<uint16_t>(perms[{ACL_USER, static_cast<uint32_t>(first.uid)}] & mask),
        static_cast<uint16_t>(perms[{ACL_USER, static_cast<uint32_t>(second.uid)}] & mask)};
  };
  constexpr uint16_t kOpen = ACL_READ | ACL_EXECUTE;
  ASSERT_TRUE(OpenTheWayIn(folder, "base", "", first));
  EXPECT_EQ(allowed(), (std::array<uint16_t, 3>{kOpen, kOpen, 0}));
  std::filesystem::permissions(folder, std::filesystem::perms(0711));
  ASSERT_TRUE(OpenTheWayIn(folder, "base", "", second));
  EXPECT_EQ(allowed(), (std::array<uint16_t, 3>{ACL_EXECUTE, kOpen, kOpen}));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::others_exec);
}

// A host user of the child's own is kept out of the system's secrets by their modes, inside as on
// the host, so only those that it could read are hidden, which saves a mount for each of the
// others; a child of ours has them all hidden.
TEST(Confinement, HidesOnlyTheSystemSecretsThatAHostUserOfItsOwnCouldRead) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  struct stat shadow{};
  ASSERT_TRUE(stat("/etc/shadow", &shadow) == 0 && (shadow.st_mode & S_IROTH) == 0)
      << "the test needs a host whose /etc/shadow its mode keeps from others, as Debian's does";
  const std::string real_shadow = std::filesystem::canonical("/etc/shadow");
  const OwnHost host;
  const std::string script = R"sh(cat /etc/shadow; echo "ssh holds $(ls -A /etc/ssh | wc -l)"
    touch /etc/ssh/new 2>&1 | grep -o 'Read-only file system'; stat -c 'ssh is %u:%g %a' /etc/ssh)sh";
  const auto arguments_of = [](const Command& command) {
    return MUST(ConfinedLaunchOf(command, "/usr/bin/bash")).arguments;
  };
  const auto holds = [](const std::vector<std::string>& arguments,
                        const std::vector<std::string>& words) {
    return !std::ranges::search(arguments, words).empty();
  };
  const std::vector<std::string> ours = arguments_of(host.Confined(script));
  const std::vector<std::string> users = arguments_of(host.AsUser(script));

  EXPECT_TRUE(holds(ours, {"--ro-bind", "/dev/null", real_shadow}));
  EXPECT_THAT(users, Not(::testing::Contains(real_shadow)));
  const RunResult run = os::Run(kCtx, host.AsUser(script));
  EXPECT_THAT(run.out.text, HasSubstr("Permission denied")) << run.out.text;
  EXPECT_THAT(run.out.text, Not(HasSubstr("root:"))) << run.out.text;
  // A secret folder that anyone may read is still hidden from it, by an empty folder that cannot
  // be written, the child's as the launcher's own would be, which the helper makes where it makes
  // the child's /dev.
  struct stat ssh{};
  if (stat("/etc/ssh", &ssh) == 0 && S_ISDIR(ssh.st_mode) && (ssh.st_mode & S_IROTH) != 0) {
    const std::string real_ssh = std::filesystem::canonical("/etc/ssh");
    const bool by_helper = MakesItsDevices(*ConfinementOf(host.AsUser(script)));
    EXPECT_TRUE(holds(users, {by_helper ? "-c" : "--tmpfs", real_ssh}));
    EXPECT_THAT(run.out.text,
                HasSubstr("ssh holds 0\nRead-only file system\nssh is 1000:1000 755\n"))
        << run.out.text;
  }
}

// For a host user of the child's own, a file hidden in the top of its folder held is covered by
// the helper beneath that folder, where the launcher's bind of it carries the cover in: a mount
// point all the same, which it can neither read, write, move, remove, nor put a link in place of.
TEST(Confinement, CannotSwapOrReadWhatTheHelperCoversInItsOwnFolder) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  const std::string owner = host.root.Write("project/.owner", "7");
  const std::string other = host.root.Write("project/.other", "8");
  Command command = host.AsUser(R"(cat .owner || echo "read refused"; echo 9 >.owner
    mv .owner moved || echo "move refused"; rm -f .owner; ln -sfn / .owner
    python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).renameat2(
        -100, b".owner", -100, b".other", 2))' || echo "exchange refused"; echo done)");
  ConfinementOf(command)->held_home =
      std::make_shared<const Folder>(MUST(Folder::HoldAt(host.home)));
  // Named twice, as two parts of the engine may each name it.
  ConfinementOf(command)->hidden = {owner, owner};
  const std::vector<std::string> arguments =
      MUST(ConfinedLaunchOf(command, "/usr/bin/bash")).arguments;
  const std::string real_owner = std::filesystem::canonical(owner);
  if (MakesItsDevices(*ConfinementOf(command))) {
    EXPECT_EQ(std::ranges::count(arguments, ".owner"), 1) << Join(arguments, " ");
    EXPECT_THAT(arguments, Not(::testing::Contains(real_owner)));
  }
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, HasSubstr("read refused")) << run.out.text;
  EXPECT_THAT(run.out.text, Not(HasSubstr("\n7"))) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("move refused")) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("exchange refused")) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("done")) << run.out.text;
  EXPECT_EQ(host.root.Read("project/.owner"), "7");
  EXPECT_EQ(host.root.Read("project/.other"), "8");
  EXPECT_FALSE(host.root.Exists("project/moved"));
}

// Gives the file at `path` an access list that lets `uid` read it besides its owner, which reads
// and writes it; its group and others have nothing of it, though the group's bits of its mode,
// the list's bound, let read.
void LetRead(const std::string& path, uid_t uid) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr auto kNone = static_cast<uint32_t>(ACL_UNDEFINED_ID);
  struct {
    uint32_t version = POSIX_ACL_XATTR_VERSION;
    std::array<Entry, 5> entries;
  } list{.entries = {{{ACL_USER_OBJ, ACL_READ | ACL_WRITE, kNone},
                      {ACL_USER, ACL_READ, uid},
                      {ACL_GROUP_OBJ, 0, kNone},
                      {ACL_MASK, ACL_READ, kNone},
                      {ACL_OTHER, 0, kNone}}}};
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", &list, sizeof list, 0), 0)
      << std::strerror(errno);
}

TEST(Confinement, TellsWhetherAChildCouldReadAnEntryByItsModeOwnerAndAccessList) {
  const test::TempDir root;
  const Owner us{.uid = static_cast<int>(geteuid()), .gid = static_cast<int>(getegid())};
  // Users of this host as an entry of ours sees them: its owner, of its group, or neither.
  const Owner owner{.uid = us.uid, .gid = 2'100'999'001};
  const Owner member{.uid = 2'100'999'002, .gid = us.gid};
  const Owner other{.uid = 2'100'999'003, .gid = 2'100'999'003};
  // Each mode is tried on a file and on a folder: a file is read, a folder read or searched.
  struct Case {
    mode_t mode;
    Owner user;
    bool file;
    bool folder;
    bool listed = false;  // LetRead gives `other` read through an access list
  };
  const std::vector<Case> cases = {
      {0600, other, false, false},  {0640, other, false, false},     {0640, member, true, true},
      {0604, other, true, true},    {0400, owner, true, true},       {0066, owner, false, false},
      {0406, member, false, false}, {0640, other, true, true, true}, {0710, member, false, true},
      {0701, other, false, true},   {0702, other, false, false},     {0100, owner, false, true},
  };
  int made = 0;
  for (const Case& entry : cases) {
    for (const bool folder : {false, true}) {
      const std::string path = root.Path(std::to_string(++made));
      if (folder) {
        std::filesystem::create_directory(path);
      } else {
        root.Write(std::to_string(made), "secret\n");
      }
      ASSERT_EQ(chmod(path.c_str(), entry.mode), 0);
      if (entry.listed) LetRead(path, static_cast<uid_t>(other.uid));
      const std::string what = fmt::format("{} of mode {:04o} to uid {}",
                                           folder ? "folder" : "file", entry.mode, entry.user.uid);
      EXPECT_EQ(ChildCouldRead(path, entry.user), folder ? entry.folder : entry.file) << what;
      // A child of ours could read whatever is there.
      EXPECT_TRUE(ChildCouldRead(path, std::nullopt)) << what;
    }
  }
  // What is not there needs no hiding; what cannot be looked at is hidden from every child.
  const std::string file = root.Write("file", "");
  for (const std::string& gone : {root.Path("gone"), file + "/below"}) {
    EXPECT_FALSE(ChildCouldRead(gone, other)) << gone;
    EXPECT_FALSE(ChildCouldRead(gone, std::nullopt)) << gone;
  }
  const std::string too_long = root.Path(std::string(5000, 'x'));
  EXPECT_TRUE(ChildCouldRead(too_long, other));
  EXPECT_TRUE(ChildCouldRead(too_long, std::nullopt));
}

TEST(Confinement, BoundsItsTmpAndTheProcessesOfItsUser) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  Command command = host.AsUser(
      R"(dd if=/dev/zero of=/tmp/big bs=1M count=8 2>/dev/null; echo "dd exit $?"; du -m /tmp/big;
         python3 -c '
import os, time
started = failed = 0
for _ in range(60):
    try:
        if os.fork() == 0:
            time.sleep(3)
            os._exit(0)
        started += 1
    except BlockingIOError:
        failed += 1
print("started", started, "failed", failed)')");
  ConfinementOf(command)->tmp_bytes = 4 << 20;
  ConfinementOf(command)->max_processes = 20;
  const RunResult run = os::Run(kCtx, command);

  EXPECT_THAT(run.out.text, HasSubstr("dd exit 1"));
  EXPECT_THAT(run.out.text, HasSubstr("4\t/tmp/big"));
  int started = 0, failed = 0;
  ASSERT_EQ(std::sscanf(run.out.text.substr(run.out.text.find("started")).c_str(),
                        "started %d failed %d", &started, &failed),
            2)
      << run.out.text;
  // bwrap, the shell and python are the user's processes too.
  EXPECT_GT(started, 5);
  EXPECT_LE(started, 20);
  EXPECT_EQ(started + failed, 60);
  // We are no such user, and go on starting processes.
  EXPECT_TRUE(os::Run(kCtx, {.program = "/usr/bin/true"}).outcome.has_value());
}

// Its /dev holds the device nodes and takes writes through them, but no file of the child's, which
// would take memory past its /tmp's bound; its /dev/shm takes files up to that bound. So it is
// whether the launcher makes it, for a child of ours, or the helper does, for a host user of the
// child's own, which leaves the host's mounts as they were.
TEST(Confinement, ItsDevTakesNoFileButItsDevicesDoTakeWrites) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  const std::string script =
      R"(dd if=/dev/zero of=/dev/big bs=1M count=100 2>&1 | head -n 1; ls /dev/big;
         mkdir /dev/folder; ln -s /tmp /dev/link; mknod /dev/made c 1 3
         echo into null >/dev/null && echo "null took it"; head -c 16 /dev/urandom | wc -c
         echo to stdout >/dev/stdout; ls /dev/fd/0 /dev/pts/ptmx
         python3 -c 'import os; os.openpty(); print("a terminal of its own")'
         dd if=/dev/zero of=/dev/shm/big bs=1M count=8 2>/dev/null; echo "shm dd exit $?")";
  const auto mounts = [] { return MUST(ReadFile("/proc/self/mountinfo")); };
  const std::string before = mounts();
  for (Command command : {host.Confined(script), host.AsUser(script)}) {
    const bool own_user = ConfinementOf(command)->user.has_value();
    ConfinementOf(command)->tmp_bytes = 4 << 20;
    const RunResult run = os::Run(kCtx, command);
    const std::string& out = run.out.text;
    for (const std::string_view refused : {"/dev/big", "/dev/folder", "/dev/link", "/dev/made"}) {
      EXPECT_TRUE(std::ranges::any_of(Split(out, "\n"),
                                      [&](const std::string& line) {
                                        return line.contains(refused) &&
                                               (line.ends_with("Read-only file system") ||
                                                line.ends_with("Operation not permitted"));
                                      }))
          << refused << " in " << out << " as own user " << own_user;
    }
    EXPECT_THAT(out, HasSubstr("ls: cannot access '/dev/big'"));
    // A host user of its own may not open again the output that root made for it, by any name.
    EXPECT_THAT(out,
                HasSubstr(own_user ? "16\n/usr/bin/bash: line 4: /dev/stdout: Permission denied\n"
                                   : "16\nto stdout\n"));
    EXPECT_THAT(out, HasSubstr("null took it\n16\n")) << "as own user " << own_user;
    EXPECT_THAT(out, HasSubstr("\n/dev/fd/0\n/dev/pts/ptmx\n")) << "as own user " << own_user;
    EXPECT_THAT(out, HasSubstr("a terminal of its own\nshm dd exit 1"))
        << "as own user " << own_user;
  }
  EXPECT_EQ(mounts(), before);
}

// A child started as a host user of its own is given a network namespace made ahead of it, which is
// its own all the same: two children at once find nothing of each other's on their loopback, and
// neither inherits the namespace's descriptor.
TEST(Confinement, EachChildOfAHostUserHasANetworkOfItsOwn) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  constexpr std::string_view kListens = R"(
import os, socket, time
s = socket.socket(); s.bind(("127.0.0.1", 4567)); s.listen()
open("listening", "w").close()
held = []
for n in os.listdir("/proc/self/fd"):
    try:
        held.append(os.readlink(f"/proc/self/fd/{n}"))
    except OSError:
        pass
print("listening; it holds", held, flush=True)
s.settimeout(8)
try:
    s.accept(); print("reached by another")
except OSError:
    print("nobody came")
)";
  constexpr std::string_view kReaches = R"(
import socket, time, os
for _ in range(200):
    if os.path.exists("listening"): break
    time.sleep(0.05)
c = socket.socket(); c.settimeout(2)
try:
    c.connect(("127.0.0.1", 4567)); print("reached the other")
except OSError as e:
    print("own loopback only:", e)
)";
  // After the first, a launch moves into the namespace made ahead of it, where the launcher would
  // otherwise make one.
  const auto made_ahead = [&] {
    const std::vector<std::string> arguments =
        MUST(ConfinedLaunchOf(host.AsUser("true"), "/usr/bin/bash")).arguments;
    return std::ranges::find(arguments, "-N") != arguments.end() &&
           std::ranges::find(arguments, "--unshare-net") == arguments.end();
  };
  bool taken = false;
  for (int look = 0; look < 100 && !(taken = made_ahead()); ++look) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(taken);
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(host.root.Path("project/listening"));
    RunResult listened;
    std::jthread listener([&] {
      listened =
          os::Run(kCtx.WithTimeout(60s), host.AsUser(fmt::format("python3 -c '{}'", kListens)));
    });
    const RunResult reached =
        os::Run(kCtx.WithTimeout(60s), host.AsUser(fmt::format("python3 -c '{}'", kReaches)));
    listener.join();
    EXPECT_THAT(reached.out.text, HasSubstr("own loopback only")) << reached.out.text;
    EXPECT_THAT(listened.out.text, HasSubstr("listening")) << listened.out.text;
    EXPECT_THAT(listened.out.text, HasSubstr("nobody came")) << listened.out.text;
    EXPECT_THAT(listened.out.text, Not(HasSubstr("net:["))) << listened.out.text;
  }
}

// Waits until the next launch of a host user's is given a network namespace made ahead, in which
// the cut of its output serves the proxy's port.
void AwaitANetworkMadeAhead(const OwnHost& host) {
  const auto made_ahead = [&] {
    const std::vector<std::string> arguments =
        MUST(ConfinedLaunchOf(host.AsUser("true"), "/usr/bin/bash")).arguments;
    return std::ranges::find(arguments, "-N") != arguments.end();
  };
  for (int look = 0; look < 100 && !made_ahead(); ++look) std::this_thread::sleep_for(10ms);
  // The one taken to look is made anew meanwhile.
  std::this_thread::sleep_for(200ms);
}

// A child whose output is cut reaches the proxy through the process that cuts it, as its own user,
// with no relay in the sandbox, and holds nothing of the proxy's but that port.
TEST(Confinement, TheCutOfItsOutputServesTheProxyWithNoRelayInTheSandbox) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  const Listener v4(false), v6(true);
  Command command = host.AsUser(NetworkProbe(v4, v6) + R"sh(
      test -e /run/relay && echo "a relay in the sandbox"
      for held in /proc/[0-9]*/fd/*; do echo "any holds $(readlink $held)"; done 2>/dev/null)sh");
  ConfinementOf(command)->kept_output = 100'000;
  // A launch that finds no network made ahead, which a busy host may not have made in time, has a
  // relay serve the port; one of the next finds one.
  RunResult run;
  std::optional<ProxyStandIn> proxy;
  for (int launch = 0; launch < 5; ++launch) {
    proxy.reset();
    proxy.emplace(host.root.Path("proxy.sock"));
    ConfinementOf(command)->network.proxy_socket = proxy->path();
    AwaitANetworkMadeAhead(host);
    run = os::Run(kCtx.WithTimeout(60s), command);
    if (!run.out.text.contains("a relay in the sandbox")) break;
  }

  EXPECT_TRUE(run.outcome.has_value()) << test::ErrorText(run.outcome) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("proxy=http://127.0.0.1:3128,http://127.0.0.1:3128"));
  EXPECT_THAT(run.out.text, HasSubstr("GET http://stand-in.invalid/page HTTP/1.1\n"));
  EXPECT_EQ(proxy->peer_uid(), host.user.uid);
  EXPECT_THAT(run.out.text, Not(HasSubstr("a relay in the sandbox"))) << run.out.text;
  EXPECT_THAT(run.out.text, Not(HasSubstr("proxy.sock"))) << run.out.text;
  EXPECT_THAT(run.out.text, Not(HasSubstr("reached"))) << run.out.text;
  EXPECT_FALSE(v4.Reached());
  EXPECT_FALSE(v6.Reached());
}

// Connections that a child opens to the proxy's port and never closes, to a proxy that takes none
// of them, keep neither its launch from ending nor the cut of its output from holding: their
// carriers end with the launcher, however that ends, and no process of its user is left.
TEST(Confinement, ItsConnectionsToTheProxyEndWithItsLaunch) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  const OwnHost host;
  // Takes no connection: each carrier waits at its socket, or is refused there.
  const test::SilentSocket silent(host.root.Path("silent.sock"), 2);
  constexpr uint64_t kKept = 4000;
  const std::string opens =
      "for i in $(seq 40); do (exec 3<>/dev/tcp/127.0.0.1/3128; sleep 60) & done; sleep 0.3; "
      "yes | head -c 100000; ";
  const struct {
    std::string end;
    Duration timeout;
    int exit_code;
  } kCases[] = {{"exit 3", 20s, 3}, {"kill -TERM $$", 20s, 128 + SIGTERM}, {"sleep 60", 2s, -1}};
  for (const auto& [end, timeout, exit_code] : kCases) {
    Command command = host.AsUser(opens + end);
    ConfinementOf(command)->network.proxy_socket = silent.path();
    ConfinementOf(command)->kept_output = kKept;
    AwaitANetworkMadeAhead(host);
    // What the probe of the launcher may have left for the host's first process to reap.
    const std::vector<std::string> before = test::ProcessesOf(host.user.uid);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = os::Run(kCtx.WithTimeout(timeout), command);
    const Duration took = std::chrono::steady_clock::now() - start;
    const auto left = [&] {
      std::vector<std::string> left = test::ProcessesOf(host.user.uid);
      std::erase_if(left, [&](const std::string& pid) {
        return std::ranges::find(before, pid) != before.end();
      });
      return left;
    };

    if (exit_code >= 0) {
      EXPECT_EQ(run.exit_code, exit_code) << end << ": " << test::ErrorText(run.outcome);
      // Its carriers are not waited for as the sandbox's processes are, for up to 2 s past the
      // command's own time of some tenths.
      EXPECT_LT(took, 2s) << end;
      EXPECT_THAT(left(), ::testing::IsEmpty()) << end;

    } else {
      EXPECT_TRUE(run.outcome.error().Is(ErrorKind::kDeadline)) << test::ErrorText(run.outcome);
      EXPECT_TRUE(test::Eventually([&] { return left().empty(); }));
    }
    std::string kept;
    while (kept.size() < kKept) kept += "y\n";
    EXPECT_EQ(run.out.text, kept.substr(0, kKept)) << end;
    EXPECT_EQ(run.out.text.size(), kKept) << end;
    EXPECT_EQ(run.out.total_bytes, 100'000u) << end;
  }
}

// Keeps CAP_SYS_ADMIN from this process and from all that it starts, as a service manager may
// keep it from root; false where that fails.
bool LoseTheRightToMount() {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  std::array<__user_cap_data_struct, 2> caps{};
  constexpr unsigned kBit = 1U << CAP_SYS_ADMIN;
  if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN) != 0 ||
      syscall(SYS_capget, &header, caps.data()) != 0) {
    return false;
  }
  caps[0].effective &= ~kBit;
  caps[0].permitted &= ~kBit;
  caps[0].inheritable &= ~kBit;
  return syscall(SYS_capset, &header, caps.data()) == 0;
}

// Root that may change users but not mount still starts a child as a host user of its own: the
// launcher, as that user, makes the namespaces that it needs itself, as it does for anyone.
TEST(Confinement, StartsAHostUserOfItsOwnWhereRootMayNotMount) {
  ASSERT_EQ(geteuid(), 0U)
      << "only root can start a child as another user; run the tests as root, as CI does";
  // Started anew, since a copy of this process would hold the locks that its threads held.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!LoseTheRightToMount()) std::_Exit(2);
        const std::string out = [] {
          const OwnHost host;
          const RunResult run = os::Run(kCtx, host.AsUser("echo ran as $(id -u)"));
          return run.out.text + (run.outcome ? "" : run.outcome.error().text());
        }();
        std::fputs(out.c_str(), stderr);
        std::_Exit(out == "ran as 1000\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(Confinement, NeverStartsAChildAsRoot) {
  const Host host;
  Command command = host.Confined("echo ran >ran");
  ConfinementOf(command)->user = Owner{.uid = 0, .gid = 0};
  EXPECT_THAT(test::ErrorText(os::Run(kCtx, command).outcome), HasSubstr("never runs as root"));
  EXPECT_FALSE(host.root.Exists("project/ran"));
}

TEST(Confinement, KeepsExitCodesTimeoutsAndTheTreeKill) {
  const Host host;
  const RunResult failed = os::Run(kCtx, host.Confined("echo out; exit 3"));
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(test::ErrorText(failed.outcome), "exit status 3");
  EXPECT_EQ(failed.out.text, "out\n");

  const std::string mark = test::NewProcessMark();
  const RunResult late = os::Run(kCtx.WithTimeout(300ms),
                                 host.Confined(fmt::format("(exec -a {} sleep 60) & wait", mark)));
  EXPECT_TRUE(late.outcome.error().Is(ErrorKind::kDeadline));
  EXPECT_TRUE(test::Eventually([&] { return !test::MarkedProcessRuns(mark); }));
}

// What a child prints past what is kept of its output is cut in its group, before it reaches us,
// with the count of all of it, and the outcome is as without the cut.
TEST(Confinement, CutsItsOutputBeforeItReachesUsAndTellsHowMuchThereWas) {
  const Host host;
  constexpr size_t kKept = 100;
  for (const std::string_view script :
       {"printf short", "head -c 100 /dev/zero", "head -c 101 /dev/zero; exit 3",
        "echo out; echo err >&2; yes | head -c 300000", "yes | head -c 5000; kill -TERM $$",
        "exec >&- 2>&-; sleep 0.2; exit 5", "(sleep 30; echo late) & echo early",
        "for p in /proc/[0-9]*; do head -c 5000 /dev/zero >$p/fd/1; done 2>/dev/null; true"}) {
    const Command whole = host.Confined(std::string(script));
    Command cut = whole;
    ConfinementOf(cut)->kept_output = kKept;
    const RunResult expected = os::Run(kCtx.WithTimeout(20s), whole);
    const RunResult run = os::Run(kCtx.WithTimeout(20s), cut);
    EXPECT_EQ(run.out.text, expected.out.text.substr(0, kKept)) << script;
    EXPECT_EQ(run.out.total_bytes, expected.out.total_bytes) << script;
    EXPECT_EQ(test::ErrorText(run.outcome), test::ErrorText(expected.outcome)) << script;
    EXPECT_EQ(run.exit_code, expected.exit_code) << script;
  }

  // Killed meanwhile, it still tells how much there was.
  Command killed = host.Confined("yes | head -c 3000000; sleep 60");
  ConfinementOf(killed)->kept_output = kKept;
  const RunResult late = os::Run(kCtx.WithTimeout(2s), killed);
  EXPECT_TRUE(late.outcome.error().Is(ErrorKind::kDeadline));
  EXPECT_EQ(late.out.text.size(), kKept);
  EXPECT_EQ(late.out.total_bytes, 3'000'000u);

  // Of endless output, what reaches us is what is kept and the counts, whatever the sandbox's
  // processes write to.
  const std::string endless = "head -c 50000000 /dev/zero";
  Command command = host.Confined(fmt::format(
      "{0}; for p in /proc/[0-9]*; do {0} >$p/fd/1; {0} >$p/fd/2; done 2>/dev/null", endless));
  ConfinementOf(command)->kept_output = kKept;
  size_t received = 0;
  Process process = MUST(Process::Start(command));
  const ExitStatus status =
      process.Wait(kCtx.WithTimeout(60s),
                   {.on_stdout = [&](std::string_view piece) { received += piece.size(); }});
  EXPECT_OK(status.outcome);
  // The count comes ten times a second at most.
  EXPECT_LT(received, kKept + 4096);
}

// The shell reads a command's text from a file of the sandbox, so that no command line of the
// host holds it.
TEST(Confinement, HandsTheShellItsCommandsOnNoCommandLine) {
  const Host host;
  const std::string mark = test::NewProcessMark();
  Command command = ShellCommand(
      fmt::format("read line; echo \"got $line\"; : {}; touch started; sleep 60", mark));
  command.dir = host.home;
  command.input = "hello\n";
  command.combine_output = true;
  command.confinement = Confinement{.home = host.home, .required_by = "test.confine"};
  std::string output;
  Process running = MUST(Process::Start(command));
  std::thread waiting([&] {
    std::ignore = running.Wait(kCtx.WithTimeout(60s),
                               {.on_stdout = [&](std::string_view piece) { output += piece; }});
  });
  EXPECT_TRUE(test::Eventually([&] { return host.root.Exists("project/started"); }));
  EXPECT_FALSE(test::MarkedProcessRuns(mark));
  EXPECT_OK(running.KillTree());
  waiting.join();
  EXPECT_EQ(output, "got hello\n");
}

// The relay that starts it takes a file of commands with no line that names its interpreter for
// the shell's, as the launcher does where there is no relay.
TEST(Confinement, RunsAFileOfCommandsWithoutAnInterpreterLineAsTheShellsBesideItsRelay) {
  const Host host;
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  const std::string script = host.root.Write("project/start", "echo \"started with $1\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  Command command = host.Confined("");
  command.program = script;
  command.args = {"its argument"};
  for (const bool relayed : {false, true}) {
    ConfinementOf(command)->network.proxy_socket = relayed ? proxy.path() : "";
    const RunResult run = os::Run(kCtx.WithTimeout(60s), command);
    EXPECT_TRUE(run.outcome.has_value()) << relayed << ": " << test::ErrorText(run.outcome);
    EXPECT_EQ(run.out.text, "started with its argument\n") << relayed;
  }
}

// With a relay beside it or without, the child is in the launcher's session, what its programs
// leave behind is reaped, the launch ends as the child ended, by its exit status or its signal,
// and with the child ends all that it started.
TEST(Confinement, EndsReapsAndReportsAlikeWithItsRelayOrWithout) {
  const Host host;
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  const std::string mark = test::NewProcessMark();
  const struct {
    std::string script;
    int exit_code;
    std::string output;
  } kCases[] = {
      {"exit 3", 3, ""},
      {"kill -KILL $$", 128 + SIGKILL, ""},
      {"kill -TERM $$", 128 + SIGTERM, ""},
      {R"(awk '{print ($6 == $1 ? "leads" : "joins") " its session"}' /proc/$$/stat)", 0,
       "joins its session\n"},
      // A grandchild that its parent leaves is the first process's to reap, else it lingers.
      {"(sh -c 'exit 0' &); sleep 0.3; awk '$3 == \"Z\" {print \"left:\", $2}' /proc/[0-9]*/stat",
       0, ""},
      {fmt::format("(exec -a {} sleep 60) & echo started", mark), 0, "started\n"},
  };
  // Its output cut, with no relay: the cut ends as the launcher did.
  for (const std::string_view way : {"plain", "relayed", "cut"}) {
    for (const auto& [script, exit_code, output] : kCases) {
      Command command = host.Confined(script);
      ConfinementOf(command)->network.proxy_socket = way == "relayed" ? proxy.path() : "";
      if (way == "cut") ConfinementOf(command)->kept_output = 4000;
      const RunResult run = os::Run(kCtx.WithTimeout(60s), command);
      EXPECT_EQ(run.exit_code, exit_code) << way << ": " << script << ": " << run.out.text;
      EXPECT_EQ(run.out.text, output) << way << ": " << script;
    }
    EXPECT_TRUE(test::Eventually([&] { return !test::MarkedProcessRuns(mark); })) << way;
  }
}

// The turn that the scheduler gives a thread, as /proc shows it ("se.slice", in nanoseconds), or
// nothing where it keeps no such turn.
std::string TurnIn(const std::string& sched) {
  for (const std::string& line : Split(sched, "\n")) {
    if (line.starts_with("se.slice")) return Trim(line.substr(line.find(':') + 1));
  }
  return "";
}

// The engine and the steps of a launch wake ahead of a busy program's turn; the child's own
// programs take the scheduler's turns, as every project's do.
TEST(Confinement, ItsLaunchTakesTheEnginesShortTurnsAndItsProgramsTheSchedulersOwn) {
  const std::string own = TurnIn(ReadFile("/proc/thread-self/sched").value_or(""));
  ASSERT_FALSE(own.empty())
      << "the test needs a kernel that keeps a turn of its own for each thread (from 6.12 on), "
         "as CI's does";
  const std::string short_turn = std::to_string(os::turns::kShortTurnNanoseconds);
  ASSERT_NE(own, short_turn);
  const Host host;
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  std::jthread before([] { std::this_thread::sleep_for(200ms); });
  TakeShortTurns();
  const auto of_threads = [] {
    std::set<std::string> turns;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      turns.insert(TurnIn(ReadFile(entry.path().string() + "/sched").value_or("")));
    }
    return turns;
  };
  std::string of_a_new_thread;
  std::jthread([&] {
    of_a_new_thread = TurnIn(ReadFile("/proc/thread-self/sched").value_or(""));
  }).join();
  const RunResult unconfined =
      os::Run(kCtx.WithTimeout(30s), {.program = "grep", .args = {"se.slice", "/proc/self/sched"}});
  Command command = host.Confined("grep se.slice /proc/self/sched");
  ConfinementOf(command)->network.proxy_socket = proxy.path();
  const RunResult confined = os::Run(kCtx.WithTimeout(60s), command);
  // Without a relay, where the cut of its output has the sandbox's first process give them; as a
  // host user of its own too, whose cut serves the proxy.
  std::vector<Command> cut = {host.Confined("grep se.slice /proc/self/sched")};
  ConfinementOf(cut.back())->kept_output = 4000;
  std::optional<OwnHost> own_host;
  if (geteuid() == 0) {
    cut.push_back(own_host.emplace().AsUser("grep se.slice /proc/self/sched"));
    ConfinementOf(cut.back())->network.proxy_socket = proxy.path();
    ConfinementOf(cut.back())->kept_output = 4000;
  }
  std::vector<RunResult> cut_runs;
  for (const Command& each : cut) cut_runs.push_back(os::Run(kCtx.WithTimeout(60s), each));
  const std::set<std::string> threads = of_threads();
  os::turns::SetTurnOfEveryThread(0);  // as the other tests expect

  EXPECT_EQ(threads, std::set<std::string>{short_turn}) << "every thread, also one started before";
  EXPECT_EQ(of_a_new_thread, short_turn);
  EXPECT_EQ(TurnIn(unconfined.out.text), short_turn) << unconfined.out.text;
  ASSERT_TRUE(confined.outcome.has_value()) << test::ErrorText(confined.outcome);
  EXPECT_EQ(TurnIn(confined.out.text), own) << confined.out.text;
  for (const RunResult& run : cut_runs) {
    ASSERT_TRUE(run.outcome.has_value()) << test::ErrorText(run.outcome);
    EXPECT_EQ(TurnIn(run.out.text), own) << run.out.text;
  }
  EXPECT_EQ(of_threads(), std::set<std::string>{own});
}

// The launcher may tell its first process's pid in pieces, and the cut of the output reads them to
// their end: a launcher that found the pipe closed before its last piece would end by that. The
// process, let go once its pid is told, starts its children with the scheduler's own turns.
TEST(Confinement, TheCutOfItsOutputHearsTheLauncherOutAndThenLetsItsFirstProcessGoOn) {
  const std::string own = TurnIn(ReadFile("/proc/thread-self/sched").value_or(""));
  TakeShortTurns();
  const RunResult run = os::Run(
      kCtx.WithTimeout(30s),
      {.program = MUST(HelperPath()),
       .args = {std::string(kBecome), "-r", "3", "4", "-o", "4000", "--", "/bin/sh", "-c",
                R"(printf '{\n    "child-pid": ' >&3; sleep 0.1; printf "$$,\n" >&3; sleep 0.1
                   printf '    "mnt-namespace": 4026532338\n}\n' >&3; exec 3>&-
                   head -c 1 <&4 >/dev/null && echo "let go"
                   grep se.slice /proc/self/sched)"},
       .combine_output = true});
  os::turns::SetTurnOfEveryThread(0);  // as the other tests expect

  ASSERT_TRUE(run.outcome.has_value()) << test::ErrorText(run.outcome) << run.out.text;
  EXPECT_THAT(run.out.text, HasSubstr("let go\n"));
  if (!own.empty()) {
    EXPECT_EQ(TurnIn(run.out.text), own) << run.out.text;
  }
}

// What takes a file's disk in one call, past any bound that the file's size or a watch of its
// folder keeps, is refused to it, as by a file system without it; the C library then writes.
TEST(Confinement, TakesNoDiskAtOnceThroughFallocate) {
  const Host host;
  const RunResult run = os::Run(kCtx, host.Confined(R"(
      touch kept; fallocate -n -l 64M kept || echo "kept size refused"
      fallocate -l 8M sized || echo "sized refused"
      python3 -c 'import os; f = os.open("written", os.O_RDWR | os.O_CREAT); os.posix_fallocate(f, 0, 1 << 20)'
      for name in kept sized written; do echo "$name=$(( $(stat -c '%b * %B' $name) >> 20 )) MiB"; done)"));
  EXPECT_THAT(run.out.text, HasSubstr("kept size refused"));
  EXPECT_THAT(run.out.text, HasSubstr("sized refused"));
  EXPECT_THAT(run.out.text, HasSubstr("kept=0 MiB\nsized=0 MiB\nwritten=1 MiB\n"));
  // A program that lacks it runs as before.
  EXPECT_TRUE(os::Run(kCtx, host.Confined("echo ran >ran")).outcome.has_value());
  EXPECT_TRUE(host.root.Exists("project/ran"));
}

// The probes from here to the end of the block make 32-bit x86 calls (int 0x80), which only an
// x86_64 host has; the rules of every machine's calls, 32-bit ones among them, are checked on any
// host against an emulator of the filter (system_call_rules_posix_test.cpp).
#if defined(__x86_64__)
// Python that defines compat_call(number, ebx, ecx, edx), which makes the 32-bit call (int 0x80)
// `number` with those arguments and gives its answer, an error's number negated where it failed.
// It runs machine code from a page of its own: push rbx; mov eax, number; mov ebx, ...;
// mov ecx, ...; mov edx, ...; int 0x80; pop rbx; ret.
constexpr std::string_view kCompatCall = R"(
import ctypes, mmap
def compat_call(number, ebx=0, ecx=0, edx=0):
    code = b"\x53\xb8" + number.to_bytes(4, "little")
    for load, value in ((b"\xbb", ebx), (b"\xb9", ecx), (b"\xba", edx)):
        code += load + value.to_bytes(4, "little")
    code += b"\xcd\x80\x5b\xc3"
    page = mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    page.write(code)
    return ctypes.CFUNCTYPE(ctypes.c_int)(ctypes.addressof(ctypes.c_char.from_buffer(page)))()
)";

// The Python program `probe`, with compat_call defined before it.
std::string WithCompatCall(std::string_view probe) {
  return fmt::format("{}{}", kCompatCall, probe);
}

// A file that runs as its owner or its group, made by a child, would let any user of the host who
// reaches it act as the child's host user outside the child's bounds, so no call gives a file such
// a mode, in the 64-bit calls and the 32-bit ones (int 0x80) alike; every other mode is set.
TEST(Confinement, GivesNoFileAModeThatRunsItAsItsOwnerOrItsGroup) {
  const Host host;
  constexpr std::string_view kProbe = R"(
import ctypes, errno, os, stat
libc = ctypes.CDLL(None, use_errno=True)
def tried(name, call):
    try:
        call()
        print(name, "set")
    except OSError as error:
        print(name, errno.errorcode[error.errno])
def compat_fchmod(fd, mode):
    result = compat_call(94, fd, mode)
    if result < 0: raise OSError(-result, "")
open("made", "w").close()
tried("chmod", lambda: os.chmod("made", 0o4755))
tried("chmod-group", lambda: os.chmod("made", 0o2755))
tried("fchmod", lambda: os.fchmod(os.open("made", os.O_RDONLY), 0o6755))
tried("fchmodat", lambda: os.chmod("made", 0o4755, dir_fd=os.open(".", os.O_RDONLY)))
tried("open", lambda: os.close(os.open("opened", os.O_CREAT | os.O_WRONLY, 0o4755)))
tried("mknod", lambda: os.mknod("node", stat.S_IFREG | 0o4755))
tried("compat-fchmod", lambda: compat_fchmod(os.open("made", os.O_RDONLY), 0o4755))
print("openat2", errno.errorcode[ctypes.get_errno()] if libc.syscall(437, -100, b"made", None, 0) < 0 else "opened")
tried("plain", lambda: os.chmod("made", 0o750))
# Opening what is there asks for no mode, whatever the mode argument says.
tried("reopen", lambda: os.close(os.open("made", os.O_RDONLY, 0o4755)))
for name in ("made", "opened", "node"):
    if os.path.exists(name): print(name, oct(stat.S_IMODE(os.stat(name).st_mode)))
)";
  const RunResult run =
      os::Run(kCtx, host.Confined(fmt::format("python3 -c '{}'", WithCompatCall(kProbe))));
  ASSERT_TRUE(run.outcome.has_value()) << run.out.text;
  EXPECT_EQ(run.out.text,
            "chmod EPERM\nchmod-group EPERM\nfchmod EPERM\nfchmodat EPERM\nopen EPERM\n"
            "mknod EPERM\ncompat-fchmod EPERM\nopenat2 ENOSYS\nplain set\nreopen set\n"
            "made 0o750\n");
  for (const char* name : {"made", "opened", "node"}) {
    struct stat made{};
    if (stat(host.root.Path(fmt::format("project/{}", name)).c_str(), &made) != 0) continue;
    EXPECT_EQ(made.st_mode & (S_ISUID | S_ISGID), 0U) << name;
  }
}

// The requests of ioctl that reserve a file's space or zero a range of it do what fallocate does,
// and are refused as it is, whatever the upper half of the request, which the kernel ignores, and
// in the 32-bit calls (int 0x80) too, where their numbers differ; the other requests of ioctl go
// through.
TEST(Confinement, TakesNoDiskAtOnceThroughTheRequestsOfIoctl) {
  const Host host;
  constexpr std::string_view kProbe = R"(
import ctypes, fcntl, mmap, os, struct
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.c_char_p]
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
def compat_ioctl(fd, request, space):
    # Its pointer within 32 bits (MAP_32BIT), where the 32-bit call can reach it.
    at = libc.mmap(None, 4096, mmap.PROT_READ | mmap.PROT_WRITE, mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x40, -1, 0)
    ctypes.memmove(at, space, len(space))
    result = compat_call(54, fd, request, at)
    ctypes.set_errno(-result if result < 0 else 0)
    return result
def shown(name, failed, file):
    print(name, os.strerror(ctypes.get_errno()) if failed else "taken",
          os.fstat(file).st_blocks * 512 >> 20)
space = struct.pack("hhxxxxqqii16x", 0, 0, 0, 8 << 20, 0, 0)
for name, request in (("reserve", 0x40305828), ("reserve64", 0x4030582a), ("zero", 0x40305839)):
    for upper in (0, 0xffffffff00000000):
        file = os.open(f"{name}-{upper:x}", os.O_RDWR | os.O_CREAT)
        shown(f"{name}{upper >> 63}", libc.syscall(16, file, request | upper, space) < 0, file)
# The 32-bit form of the structure is packed, and so numbered apart.
packed = struct.pack("=hhqqii16x", 0, 0, 0, 8 << 20, 0, 0)
for name, request in (("compat-reserve", 0x402c5828), ("compat-reserve64", 0x402c582a), ("compat-zero", 0x402c5839)):
    file = os.open(name, os.O_RDWR | os.O_CREAT)
    shown(name, compat_ioctl(file, request, packed) < 0, file)
file = os.open("other", os.O_RDWR | os.O_CREAT)
print("other", fcntl.ioctl(file, 0x80086601, bytes(8)) is not None)
)";
  Command command = host.Confined(fmt::format("python3 -c '{}'", WithCompatCall(kProbe)));
  const RunResult confined = os::Run(kCtx, command);
  ASSERT_TRUE(confined.outcome.has_value()) << confined.out.text;
  std::string refused;
  for (const std::string_view name :
       {"reserve0", "reserve1", "reserve640", "reserve641", "zero0", "zero1", "compat-reserve",
        "compat-reserve64", "compat-zero"}) {
    refused += fmt::format("{} Operation not supported 0\n", name);
  }
  EXPECT_EQ(confined.out.text, refused + "other True\n");
  // Unconfined, the same calls take the disk, where the host's file system has fallocate.
  command.confinement = os::Enclosure();
  const RunResult unconfined = os::Run(kCtx, command);
  ASSERT_TRUE(unconfined.outcome.has_value()) << unconfined.out.text;
  EXPECT_THAT(unconfined.out.text, HasSubstr("reserve641 taken 8\n"));
  EXPECT_THAT(unconfined.out.text, HasSubstr("compat-reserve64 taken 8\n"));
}

// io_uring would do through its rings what the refused calls do, unseen by the rules, so it is
// refused as by a kernel without it, in the 64-bit calls and in the 32-bit ones (int 0x80) alike;
// unconfined, the same calls reach the kernel, which takes them for faulty.
TEST(Confinement, HasNoIoUring) {
  const Host host;
  constexpr std::string_view kProbe = R"(
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
def native(call):
    return ctypes.get_errno() if libc.syscall(call, 0, None) < 0 else 0
for name, call in (("setup", 425), ("enter", 426), ("register", 427)):
    print(f"{name} {native(call)} {-compat_call(call)}")
)";
  const RunResult confined =
      os::Run(kCtx, host.Confined(fmt::format("python3 -c '{}'", WithCompatCall(kProbe))));
  ASSERT_TRUE(confined.outcome.has_value()) << confined.out.text;
  EXPECT_EQ(confined.out.text,
            fmt::format("setup {0} {0}\nenter {0} {0}\nregister {0} {0}\n", ENOSYS));
  const RunResult unconfined =
      os::Run(kCtx, {.program = "python3", .args = {"-c", WithCompatCall(kProbe)}});
  ASSERT_TRUE(unconfined.outcome.has_value()) << unconfined.out.text;
  EXPECT_THAT(unconfined.out.text, Not(HasSubstr(fmt::format(" {}", ENOSYS))))
      << "where the host's kernel has io_uring, the refusal is the rules'";
}

#endif  // defined(__x86_64__)

TEST(Confinement, RunsNothingWhenItCannotBeSetUp) {
  const Host host;
  const test::TempDir empty;
  Command command = host.Confined("echo ran >ran");
  command.program = "/bin/bash";
  const RunResult run = [&] {
    const test::ScopedEnv path("PATH", empty.path());
    return os::Run(kCtx, command);
  }();

  EXPECT_THAT(test::ErrorText(run.outcome),
              HasSubstr("test.confine is on, but bwrap is not installed"));
  EXPECT_FALSE(host.root.Exists("project/ran"));

  // A proxy that is named but gone leaves no way to set the network up.
  Command without_proxy = host.Confined("echo ran >ran");
  ConfinementOf(without_proxy)->network.proxy_socket = host.root.Path("gone.sock");
  EXPECT_THAT(test::ErrorText(os::Run(kCtx, without_proxy).outcome),
              HasSubstr("test.confine is on, but the network of its programs cannot be set up, so "
                        "nothing runs: the outbound proxy's socket"));
  EXPECT_FALSE(host.root.Exists("project/ran"));
}

// What confinement adds to the start of one command: a few milliseconds are expected, and a second
// would be a fault.
TEST(Confinement, AddsLittleToTheStartOfACommand) {
  const Host host;
  const auto median_start = [&](Command command) {
    std::vector<Duration> times;
    for (int run = 0; run < 15; ++run) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(os::Run(kCtx, command).outcome.has_value());
      times.push_back(std::chrono::steady_clock::now() - start);
    }
    std::ranges::nth_element(times, times.begin() + times.size() / 2);
    return times[times.size() / 2];
  };
  // With the relay to a proxy, which every child of the engine's has.
  const ProxyStandIn proxy(host.root.Path("proxy.sock"));
  Command plain = host.Confined("");
  plain.program = "/usr/bin/true";
  plain.args.clear();
  ConfinementOf(plain)->network.proxy_socket = proxy.path();
  Command confined = plain;
  plain.confinement = os::Enclosure();

  const Duration unconfined = median_start(plain);
  const Duration added = median_start(confined) - unconfined;
  RecordProperty("unconfined_start_us", std::to_string((unconfined / 1us)));
  RecordProperty("confinement_adds_us", std::to_string((added / 1us)));
  fmt::print("one command's start: {} us unconfined, {} us more confined\n", (unconfined / 1us),
             (added / 1us));
  EXPECT_LT(added, 1s);
}

}  // namespace
}  // namespace loom::confine
