#include "corvane/tools/workspace/work_dirs.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "base/confine/confinement.h"
#include "base/confine/resource_group.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/tools/workspace/real_path.h"
#include "corvane/tools/workspace/software_names.h"

namespace loom::corvane::tools {
namespace {

constexpr std::string_view kSharedDirName = "project";
constexpr std::string_view kOwnerFileName = ".project-owner";

// The first project's programs may write the shared directory, so what lies in it is looked at
// beneath it held, never through a link that leads out.

// Empty while the directory is unclaimed.
std::string OwnerOf(const os::Folder& shared) {
  return Trim(shared.Read(kOwnerFileName).value_or(""));
}
std::string OwnerOf(const Result<os::Folder>& shared) { return shared ? OwnerOf(*shared) : ""; }

bool HoldsDirectory(const Result<os::Folder>& shared, std::string_view name) {
  const auto entry = shared ? shared->Stat(name) : Result<os::FileInfo>(shared.error());
  return entry && entry->is_directory();
}

// The name of the entry of the shared directory, whose real path is `shared`, that is or holds
// `real_path`, where that entry could be the directory of a project other than `project_id`: a
// number, not its own. Empty where there is none.
std::string OtherProjectsName(std::string_view shared, std::string_view project_id,
                              std::string_view real_path) {
  const std::string prefix = os::NormalizeForCompare(shared) + "/";
  const std::string path = os::NormalizeForCompare(real_path);
  if (!path.starts_with(prefix)) return {};
  std::string name = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
  const bool other = !name.empty() && name != project_id && std::ranges::all_of(name, IsAsciiDigit);
  return other ? name : std::string();
}

// A project's own directory: its user's alone.
constexpr int kOwnDirMode = 0700;
// What of the shared directory, once a project's, others may do: pass it to the directories of
// the projects that lie in it, where some do, and nothing else.
constexpr int kPassage = 0011;
// The shared directory, where other projects' directories lie in it and its project has a user of
// its own: the engine's, which that user's own group may write and others only pass, and sticky, so
// that the project's programs can rename and remove only what is their user's there. They can then
// neither move another project's directory away, nor put one of their own at its name, nor close
// the way to it; no other user may list or open what lies there.
constexpr int kSharedWithOthersMode = 01770 | kPassage;

// The shared directory, where missing, and the folders on the way to it, which every project's
// user passes to reach its own directory: they let them pass but not list them. The shared
// directory is then kept as its project's programs need it, once it has one.
Result<void> MakeSharedDir(std::string_view shared) {
  return os::MakeDirectories(shared, os::kPassableDirectoryMode);
}

bool IsProjectDirName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, IsAsciiDigit);
}

// Whether the shared directory holds the directory of some project.
bool HoldsProjectDirs(const os::Folder& shared) {
  const auto entries = shared.List();
  return entries && std::ranges::any_of(*entries, [](const os::FileInfo& entry) {
           return entry.is_directory() && IsProjectDirName(entry.name);
         });
}

// What lies in the shared directory, but the other projects' directories, that others could open
// by its name once they may pass it: made so before its programs and tools made what they make
// their own. Only where the directory is a project user's, and only what that user owns, through
// no link: where it is still the base's owner's, its entries may be what the programs of a project
// without a user of its own read.
Result<void> NarrowWhatOthersCouldOpen(const os::Folder& shared, int owner) {
  const Result<os::FileInfo> base = os::Stat(os::DirName(shared.path()));
  if (owner < 0 || !base || base->uid == owner) return {};
  const os::Folder unlinked =
      TRY(os::Folder::Hold(shared.descriptor_path(), os::Folder::Links::kNone));
  for (const os::FileInfo& entry : TRY(unlinked.List())) {
    if ((entry.is_directory() && IsProjectDirName(entry.name)) || entry.uid != owner ||
        (!entry.is_directory() && !entry.is_file()) || (entry.mode & 0077) == 0) {
      continue;
    }
    TRY(unlinked.SetMode(entry.name, entry.mode & 07777 & ~0077));
  }
  return {};
}

// The shared directory, claimed by a project, is that project's: its user's alone while no other
// project's directory lies in it, or is about to (`others_coming`); the engine's then, which the
// user's group writes (see kSharedWithOthersMode). What the first project's programs and the
// engine's tools make there is their own (0600, 0700), and what lies there from before is made so
// once others may pass it, so that the others can neither list it nor read it. Without a user of
// its own (`holder` empty), it only keeps others from more than passing.
Result<void> KeepSharedToItsProject(const os::Folder& shared,
                                    const std::optional<os::Owner>& holder,
                                    bool others_coming = false) {
  if (OwnerOf(shared).empty()) return {};
  const os::FileInfo info = TRY(shared.Stat(""));
  const int mode = info.mode & 07777;
  const bool with_others = others_coming || HoldsProjectDirs(shared);
  if (with_others) {
    TRY(NarrowWhatOthersCouldOpen(shared, holder ? holder->uid : static_cast<int>(info.uid)));
  }
  if (holder && with_others) {
    TRY(shared.SetOwner("", os::Owner{.uid = 0, .gid = holder->gid}));
    // An access list that its programs set while it was theirs would outlast its mode, and one to
    // inherit would be handed down to a later project's directory made in it.
    TRY(shared.DropAccessLists());
    if (mode != kSharedWithOthersMode) TRY(shared.SetMode("", kSharedWithOthersMode));
    return {};
  }
  if (holder && static_cast<int>(info.uid) != holder->uid) {
    TRY(shared.SetOwner("", *holder));
  }
  const int kept = (mode & ~(holder ? 01077 : 0077)) | (with_others ? kPassage : 0);
  if (kept != mode) TRY(shared.SetMode("", kept));
  return {};
}

// How often a project's place is cleared of what another project's programs left there before
// making its directory is given up for this call: they would have to make it anew each time in
// between.
constexpr int kMaxSetAsides = 4;

// Moves what another project's programs left at `project_id`'s place out of it, to a name of no
// project's in the same shared directory: still its maker's, where nothing of the project's goes.
// The name cannot be foreseen, so that no program can have taken it first.
Result<void> SetAside(const os::Folder& shared, std::string_view project_id,
                      const os::FileInfo& entry) {
  const std::string aside = fmt::format("{}.set-aside-{}", project_id, crypto::RandomHex(8));
  TRY(shared.Rename(project_id, aside), "set aside what another project left at its directory");
  log::Warn("项目目录位置上有其他项目的程序留下的条目，已移开，项目将得到新目录",
            {{"project_id", project_id},
             {"owner_uid", entry.uid},
             {"moved_to", os::JoinPath(shared.path(), aside)}});
  return {};
}

}  // namespace

bool IsSafeProjectID(std::string_view project_id) {
  using namespace std::string_view_literals;
  return !IsOneOf(project_id, {"", ".", ".."}) &&
         project_id.find_first_of("/\\:~\0"sv) == std::string_view::npos;
}

Result<std::string> WorkDirs::TaskCodeDir(std::string_view project_id) const {
  if (project_id.empty()) return SharedDir();
  if (!IsSafeProjectID(project_id)) return Errorf("invalid project id: {}", Quote(project_id));
  return TaskCodeDirIn(FindShared(), project_id);
}

std::string WorkDirs::TaskCodeDirIn(const Shared& shared, std::string_view project_id) const {
  std::string own = os::JoinPath(shared.path, project_id);
  if (HoldsDirectory(shared.held, project_id)) return own;
  return IsOneOf(OwnerOf(shared.held), {"", project_id}) ? shared.path : own;
}

Result<std::string> WorkDirs::EnsureTaskCodeDir(std::string_view project_id) const {
  // It guards the disk, which all values of this class share.
  static std::mutex claim_mutex;
  const std::lock_guard lock(claim_mutex);

  const std::string shared_dir = SharedDir();
  std::optional<Shared> found;
  if (!project_id.empty()) {
    if (!IsSafeProjectID(project_id)) return Errorf("invalid project id: {}", Quote(project_id));
    found = FindShared();
  }
  const std::string dir = found ? TaskCodeDirIn(*found, project_id) : shared_dir;
  // The base and the shared directory are the operator's; what lies in the shared directory may be
  // a program's.
  TRY(MakeSharedDir(shared_dir), "create task code dir");
  // Held once for the call: where it was there already, as it was found above.
  const Result<os::Folder> shared = found && found->held ? std::move(found->held) : HoldSharedDir();
  if (!shared) return shared.error().Wrap("create task code dir");
  const std::optional<os::Owner> owner = TRY(ProjectUser(project_id));
  std::optional<os::Folder> own;
  if (dir != shared_dir) {
    // Before another's directory is made in it, so that the programs of the project that holds it
    // cannot move that directory away once it is there, not even in between.
    TRY(KeepShared(*shared, true), "keep the shared task code dir to its project");
    // Made its user's alone from the start: a program that opened it while it was open to others
    // would go on listing it through that descriptor.
    own = TRY(MakeOwnDir(*shared, project_id, kOwnDirMode), "create task code dir");
  }
  if (owner && !project_id.empty()) {
    if (dir == shared_dir) {
      // Where others' directories lie in it already, it is kept so below.
      if (!HoldsProjectDirs(*shared)) {
        TRY(confine::GiveTo(dir, *owner), "give the project its task code dir");
      }
    } else if (own) {
      // The folder checked, held, never what lies at its name by now. For its own user alone: a
      // program of the project that holds the shared directory, started before this one was
      // there to be hidden from it, sees it appear.
      TRY(own->SetOwner("", *owner), "give the project its task code dir");
      // Nothing it inherited says more than its mode, nor hands another's entries down to what
      // its programs make in it.
      TRY(own->DropAccessLists(), "give the project its task code dir");
      TRY(own->SetMode("", kOwnDirMode), "give the project its task code dir");
      // Nor does that program's watch count it as the program's.
      confine::ResourceGroup::LeaveOut(dir);
    }
  }
  if (!project_id.empty() && dir == shared_dir && OwnerOf(shared).empty()) {
    log::WarnIfFailed(
        shared->WriteAtomic(kOwnerFileName, project_id), "写工作区归属标记失败（不阻断任务）",
        {{"project_id", project_id}, {"file", os::JoinPath(shared_dir, kOwnerFileName)}});
  }
  TRY(KeepShared(*shared), "keep the shared task code dir to its project");
  // The base and what lies in it are the engine's to open; the folders above, the operator's.
  TRY(confinement_.OpenWayTo(dir, project_id, base_), "create task code dir");
  return dir;
}

// What another project's user left at the project's place is set aside, and so is whatever is
// neither a directory nor a link, which the project's programs may have moved there from the shared
// directory whoever made it, and in which no directory can be made. Any other link left there is
// not followed: MakeDirectories through it fails or lands elsewhere, and HoldAt then finds nothing
// where the directory belongs, which HoldTaskCodeDir refuses with the answer of the check of where
// the directory belongs.
Result<std::optional<os::Folder>> WorkDirs::MakeOwnDir(const os::Folder& shared,
                                                       std::string_view project_id,
                                                       int mode) const {
  const std::string real = os::JoinPath(RealOrSame(SharedDir()), project_id);
  for (int tries = 0; tries < kMaxSetAsides; ++tries) {
    if (const auto entry = shared.StatLink(project_id);
        entry &&
        (IsOtherProjects(project_id, *entry) || (!entry->is_directory() && !entry->is_symlink()))) {
      if (auto swapped = TRY(SwapInOwnDir(shared, project_id, *entry, mode))) return swapped;
      continue;
    }
    const Result<void> made = shared.MakeDirectories(project_id, mode);
    if (!made && !made.error().Is(os::kErrLeadsOutOfFolder)) return made.error();
    auto held = os::Folder::HoldAt(real);
    if (!held) return std::nullopt;
    // What was looked at above may have been swapped since; the folder held is what counts.
    if (!IsOtherProjects(project_id, TRY(held->Stat("")))) return std::move(*held);
  }
  return Errorf("another project's programs keep making the directory of project {} anew",
                Quote(project_id));
}

// A directory made at a name that nobody can foresee takes the place of what lies at the
// project's, in one step, so that no program that makes that entry anew each time it is moved away
// can keep the project from its directory; what lay there is then at the made one's name, set
// aside. Where the system cannot swap them, what lies there is moved aside, and the caller makes
// the directory anew.
Result<std::optional<os::Folder>> WorkDirs::SwapInOwnDir(const os::Folder& shared,
                                                         std::string_view project_id,
                                                         const os::FileInfo& entry,
                                                         int mode) const {
  const std::string aside = fmt::format("{}.set-aside-{}", project_id, crypto::RandomHex(8));
  TRY(shared.MakeDirectory(aside, mode), "make a directory for project {}", Quote(project_id));
  auto made = os::Folder::HoldAt(os::JoinPath(RealOrSame(SharedDir()), aside));
  if (made && shared.Exchange(aside, project_id)) {
    log::Warn("项目目录位置上有其他项目的程序留下的条目，已移开，项目将得到新目录",
              {{"project_id", project_id},
               {"owner_uid", entry.uid},
               {"moved_to", os::JoinPath(shared.path(), aside)}});
    return std::move(*made);
  }
  log::WarnIfFailed(shared.Remove(aside), "removing a directory made for a project failed",
                    {{"project_id", project_id}, {"dir", os::JoinPath(shared.path(), aside)}});
  if (shared.StatLink(project_id)) TRY(SetAside(shared, project_id, entry));
  return std::nullopt;
}

Result<os::Folder> WorkDirs::HoldTaskCodeDir(std::string_view project_id) const {
  if (!project_id.empty() && !IsSafeProjectID(project_id)) {
    return Errorf("invalid project id: {}", Quote(project_id));
  }
  Shared found = FindShared();
  const std::string dir = project_id.empty() ? found.path : TaskCodeDirIn(found, project_id);
  const std::string& shared = found.real;
  // The real path where the layout puts it, which the folder opened must be found at: the shared
  // directory held already, or the project's own in it.
  const std::string real = dir == found.path ? shared : os::JoinPath(shared, project_id);
  auto held = dir == found.path ? std::move(found.held) : os::Folder::HoldAt(real);
  if (!held && !held.error().Is(ErrorKind::kNotFound)) {
    return held.error().Wrap("the directory of project {} leads elsewhere", Quote(project_id));
  }
  if (held && real != shared) {
    const os::FileInfo found = TRY(held->Stat(""));
    if (IsOtherProjects(project_id, found)) {
      return Errorf(
          "the directory of project {} leads elsewhere: another project's user {} made it",
          Quote(project_id), found.uid);
    }
  }
  // What the engine makes through it is the project's user's, as the directory itself is.
  const std::optional<os::Owner> owner = TRY(ProjectUser(project_id));
  if (!held || !owner || project_id.empty()) return held;
  return held->OwnedBy(*owner);
}

Result<os::Folder> WorkDirs::HoldEnsuredTaskCodeDir(std::string_view project_id) const {
  TRY(EnsureTaskCodeDir(project_id));
  return HoldTaskCodeDir(project_id);
}

Result<os::Folder> WorkDirs::HoldSharedDir() const {
  return os::Folder::HoldAt(RealOrSame(SharedDir()));
}

WorkDirs::Shared WorkDirs::FindShared() const {
  std::string path = SharedDir();
  std::string real = RealOrSame(path);
  Result<os::Folder> held = os::Folder::HoldAt(real);
  return {.path = std::move(path), .real = std::move(real), .held = std::move(held)};
}

Result<std::string> WorkDirs::TaskSoftwareDir(std::string_view project_id,
                                              std::string_view software_name) const {
  return os::JoinPath(TRY(TaskCodeDir(project_id)), software_name);
}

std::string WorkDirs::SiblingProjectAt(std::string_view project_id,
                                       std::string_view real_path) const {
  std::string name = OtherProjectsName(RealOrSame(SharedDir()), project_id, real_path);
  return !name.empty() && HoldsDirectory(HoldSharedDir(), name) ? name : std::string();
}

Result<std::string> WorkDirs::SiblingProjectOpened(std::string_view project_id,
                                                   std::string_view descriptor_path) const {
  return SiblingProjectAt(project_id, TRY(os::ResolveReal(descriptor_path)));
}

std::vector<std::string> WorkDirs::SiblingProjectDirsIn(std::string_view project_id) const {
  std::vector<std::string> siblings;
  const Shared shared = FindShared();
  const auto entries =
      shared.held ? shared.held->List() : Result<std::vector<os::FileInfo>>(shared.held.error());
  for (const os::FileInfo& entry : entries.value_or(std::vector<os::FileInfo>())) {
    // Named as the shared directory is, which is where a program finds them.
    std::string path = os::JoinPath(shared.path, entry.name);
    const std::string name = OtherProjectsName(shared.real, project_id, RealOrSame(path));
    if (!name.empty() && HoldsDirectory(shared.held, name)) siblings.push_back(std::move(path));
  }
  return siblings;
}

bool WorkDirs::IsWhereItBelongs(std::string_view project_id, std::string_view dir) const {
  if (!os::StatLink(dir)) return true;  // Nothing there yet leads anywhere.
  // The shared directory itself may lead elsewhere, as the operator set it: no project's program
  // can leave a link there, since one that works in the base finds it made (see BaseViewFor).
  const std::string shared = RealOrSame(SharedDir());
  const std::string real = RealOrSame(dir);
  return real == shared ||
         (IsSafeProjectID(project_id) && real == os::JoinPath(shared, project_id));
}

void WorkDirs::BaseView::Show(std::string dir, Result<os::Folder> folder) {
  // One that cannot be held where it belongs is not shown.
  if (!folder) return;
  shown.push_back(std::move(dir));
  held.push_back(std::make_shared<const os::Folder>(std::move(*folder)));
}

WorkDirs::BaseView WorkDirs::BaseViewFor(std::string_view project_id) const {
  const std::string shared = SharedDir();
  // Made first, so that the program finds it a mount, which it cannot swap for a link elsewhere.
  log::WarnIfFailed(MakeSharedDir(shared), "创建项目共享目录失败",
                    {{"project_id", project_id}, {"dir", shared}});
  auto own = TaskCodeDir(project_id);
  // The first project's view claims the shared directory for it, as the first call of its tools
  // does, so that what its programs write there is never given to a later project as that one's.
  if (!project_id.empty() && own && *own == shared && IsWhereItBelongs(project_id, shared)) {
    auto claimed = EnsureTaskCodeDir(project_id);
    log::WarnIfFailed(claimed, "claiming the shared directory for the project failed",
                      {{"project_id", project_id}, {"dir", shared}});
    if (claimed) own = std::move(claimed);
  }
  // Without a project of its own, it sees the shared directory only while nobody has claimed it.
  const bool owns_shared = own && *own == shared && IsWhereItBelongs(project_id, shared) &&
                           (!project_id.empty() || OwnerOf(HoldSharedDir()).empty());
  if (owns_shared) {
    // Mounted anew, so that it cannot be moved away with the other projects' directories in it.
    BaseView view{.hidden = SiblingProjectDirsIn(project_id)};
    if (os::IsDirectory(shared)) view.Show(shared, HoldTaskCodeDir(project_id));
    GiveShown(project_id, view);
    return view;
  }
  BaseView view{.hidden = {shared}};
  if (own && *own != shared && os::IsDirectory(*own) && IsWhereItBelongs(project_id, *own)) {
    view.Show(*own, HoldTaskCodeDir(project_id));
  }
  GiveShown(project_id, view);
  return view;
}

// What the program is shown is its project's directory, which it writes as the project's user:
// the folder held, which is what it is given, whatever lies at the name by now.
void WorkDirs::GiveShown(std::string_view project_id, const BaseView& view) const {
  const auto owner = ProjectUser(project_id);
  if (project_id.empty() || !owner || !*owner) return;
  const std::string shared = SharedDir();
  for (size_t index = 0; index < view.shown.size(); ++index) {
    const os::Folder& shown = *view.held[index];
    // The shared directory, once claimed, is kept as its project's (see KeepShared); until then it
    // is given as any other.
    const bool claimed = view.shown[index] == shared && !OwnerOf(shown).empty();
    log::WarnIfFailed(claimed ? KeepShared(shown) : shown.SetOwner("", **owner),
                      "give the project its directory failed",
                      {{"project_id", project_id}, {"dir", view.shown[index]}});
  }
}

bool WorkDirs::IsOtherProjects(std::string_view project_id, const os::FileInfo& entry) const {
  if (!confinement_.IsProjectUser(entry.uid)) return false;
  const auto own = ProjectUser(project_id);
  return !own || !*own || (*own)->uid != entry.uid;
}

Result<std::vector<std::string>> WorkDirs::ListTaskFiles(std::string_view project_id,
                                                         std::string_view software_name) const {
  const std::string project_dir = RealOrSame(TRY(TaskCodeDir(project_id)));
  const std::string software = SanitizeSoftwareName(software_name).value_or("");
  const std::string root = RealOrSame(os::JoinPath(project_dir, software));
  std::vector<std::string> files;
  if (!os::IsDirectory(root) || !os::WithinRoot(project_dir, root) ||
      !SiblingProjectAt(project_id, root).empty())
    return files;

  // Listed beneath the project's directory, held, by the names checked above.
  const auto project = HoldTaskCodeDir(project_id);
  if (!project) return files;
  const auto listed = project->Below(software);
  if (!listed) return files;
  // What a link swapped in since the check leads to may lie in another project's directory, or be
  // one that holds theirs; where it lies, not where the check found it, tells which.
  const auto real = os::ResolveReal(listed->descriptor_path());
  if (!real || !SiblingProjectAt(project_id, *real).empty()) return files;
  // What cannot be read, down to the folder itself gone meanwhile, is left out of the listing.
  std::ignore = listed->Walk({}, [&](const os::FileInfo& entry) {
    const std::string relative =
        os::ToSlash(os::RelativePath(listed->path(), entry.path).value_or("."));
    if (relative == ".") return os::WalkStep::kContinue;
    if (entry.name.starts_with('.') ||
        (entry.is_directory() &&
         !SiblingProjectAt(project_id, os::JoinPath(*real, relative)).empty())) {
      return os::WalkStep::kSkipDirectory;
    }
    files.push_back(relative + (entry.is_directory() ? "/" : ""));
    return os::WalkStep::kContinue;
  });
  return files;
}

Result<void> WorkDirs::KeepToTheirUsers() const {
  const Result<os::Folder> shared = HoldSharedDir();
  if (!shared) return shared.error().Is(ErrorKind::kNotFound) ? Result<void>() : shared.error();
  for (const os::FileInfo& entry : TRY(shared->List())) {
    if (!entry.is_directory() || !IsProjectDirName(entry.name)) continue;
    // Held where it lies, never through a link that a program swapped in meanwhile.
    const auto narrowed = [&]() -> Result<void> {
      const os::Folder own = TRY(os::Folder::HoldAt(os::JoinPath(shared->path(), entry.name)));
      const int mode = TRY(own.Stat("")).mode & 07777;
      if ((mode & 0077) == 0) return {};
      TRY(own.SetMode("", mode & ~0077));
      log::Info("a project's directory that others could open is now its user's alone",
                {{"dir", own.path()}, {"mode", fmt::format("{:04o}", mode & ~0077)}});
      return {};
    };
    log::WarnIfFailed(narrowed(), "keeping a project's directory to its user failed",
                      {{"dir", os::JoinPath(shared->path(), entry.name)}});
  }
  return KeepShared(*shared);
}

Result<void> WorkDirs::KeepShared(const os::Folder& shared, bool others_coming) const {
  const std::string holder = OwnerOf(shared);
  const std::optional<os::Owner> user =
      holder.empty() ? std::nullopt : ProjectUser(holder).value_or(std::nullopt);
  return KeepSharedToItsProject(shared, user, others_coming);
}

std::string WorkDirs::OwnerFile() const { return os::JoinPath(SharedDir(), kOwnerFileName); }

std::string WorkDirs::SharedDir() const { return os::JoinPath(base_, kSharedDirName); }

}  // namespace loom::corvane::tools
