// A confined child's enclosure: its launch, built by the launcher's side, and its place in its
// project's control group, made while the launch is built and kept until the child is reaped.
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/confine/confinement.h"
#include "base/confine/launcher_posix.h"
#include "base/confine/resource_group.h"
#include "base/core/scope_exit.h"
#include "base/os/folder.h"

namespace loom::confine {

using namespace os;

namespace {

using MadeGroup = Result<std::shared_ptr<ResourceGroup>>;

// Makes a launch's group on a thread of its own while the launch is built: each asks the system
// for much, the group in its control groups, the launch about its paths, and neither needs the
// other. One that finds it busy with another's makes its group itself.
class GroupMaker {
 public:
  static GroupMaker& Instance() {
    static GroupMaker instance;
    return instance;
  }

  // The group, as ResourceGroup::Of gives it, once made; none where it is busy. The caller waits
  // for it whatever else befalls, since `confinement` is to outlive the making.
  std::future<MadeGroup> Make(const Confinement& confinement) {
    std::packaged_task<MadeGroup()> task([&confinement] { return ResourceGroup::Of(confinement); });
    std::future<MadeGroup> made = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      if (pending_) return {};
      pending_ = std::move(task);
    }
    woken_.notify_one();
    return made;
  }

 private:
  GroupMaker() : thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

  void Serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (woken_.wait(lock, stop, [this] { return pending_.has_value(); })) {
      lock.unlock();
      (*pending_)();
      lock.lock();
      pending_.reset();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any woken_;
  // The one under way, or about to be.
  std::optional<std::packaged_task<MadeGroup()>> pending_;
  std::jthread thread_;  // Last, so that it stops before what it uses goes.
};

// A confined child's place in its group, until it has been reaped.
class GroupMember final : public EnclosedChild {
 public:
  explicit GroupMember(std::unique_ptr<ResourceGroup::Member> member)
      : member_(std::move(member)) {}

  // What a bound of its group did or found meanwhile that its outcome does not say (see
  // ExitStatus::note). Its group goes with its last child.
  void Conclude(ExitStatus& status, const Result<void>& interruption) override {
    const std::unique_ptr<ResourceGroup::Member> member = std::move(member_);
    const auto add_note = [&](const std::string& note) {
      if (note.empty()) return;
      status.note = status.note.empty() ? note : fmt::format("{}\n{}", status.note, note);
    };
    if (interruption) {
      status.outcome = member->Explain(std::move(status.outcome));
      if (status.outcome) {
        add_note(member->EndedPastMemory().value_or(""));
        add_note(member->LeftPast().value_or(""));
      }
    }
    add_note(member->Freed());
  }

 private:
  std::unique_ptr<ResourceGroup::Member> member_;
};

}  // namespace

Result<void> EnclosureAvailable(const Confinement& confinement) {
  return ConfinementAvailable(confinement);
}

Result<EnclosedLaunch> EnclosedLaunchOf(const Confinement& confinement, const Command& command,
                                        const std::string& program) {
  std::future<MadeGroup> made;
  if (!confinement.group.empty()) made = GroupMaker::Instance().Make(confinement);
  const ScopeExit made_whatever_befalls([&] {
    if (made.valid()) made.wait();
  });
  ConfinedLaunch confined = TRY(ConfinedLaunchOf(command, program));
  std::unique_ptr<ResourceGroup::Member> member;
  if (!confinement.group.empty()) {
    // Its home first, and every other folder that it may write, each bounded alike.
    std::vector<std::shared_ptr<const Folder>> folders = {confinement.held_home};
    if (!folders.front()) {
      folders.front() = std::make_shared<const Folder>(TRY(Folder::Hold(confinement.home)));
    }
    for (const Mount& mount : confinement.writable) {
      folders.push_back(mount.held
                            ? mount.held
                            : std::make_shared<const Folder>(TRY(Folder::Hold(mount.source))));
    }
    std::vector<std::string> hidden = confinement.hidden;
    hidden.insert(hidden.end(), confined.hidden_real.begin(), confined.hidden_real.end());
    std::shared_ptr<ResourceGroup> group =
        TRY(made.valid() ? made.get() : ResourceGroup::Of(confinement));
    member = TRY(
        ResourceGroup::Admit(std::move(group), folders, hidden, confinement.may_free_past_bound));
    // Let in only to free a folder past its bound: launched anew, to write nothing.
    if (!member->freeing().empty()) {
      confined = TRY(ConfinedLaunchOf(command, program, /*writes_nothing=*/true));
    }
    TRY(JoinOnStart(confined, member->group().MemberLists()));
  }
  EnclosedLaunch launch{.path = std::move(confined.path),
                        .arguments = std::move(confined.arguments),
                        .environment = std::move(confined.environment),
                        .inherited = std::move(confined.inherited)};
  launch.kept.assign(confined.held.begin(), confined.held.end());
  if (confined.network) launch.kept.push_back(confined.network);
  if (confined.script.is_open()) {
    launch.kept.push_back(std::make_shared<const Descriptor>(std::move(confined.script)));
  }
  if (member) launch.child = std::make_unique<GroupMember>(std::move(member));
  return launch;
}

}  // namespace loom::confine
