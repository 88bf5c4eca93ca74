#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/confine/confinement.h"
#include "base/core/result.h"
#include "base/os/folder.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::tools {

// Whether the id is one plain directory name.
bool IsSafeProjectID(std::string_view project_id);

// Where projects work on the disk. The first project claims "<base>/project" itself; every later
// one gets "<base>/project/<id>". A project's directory belongs to the host user that its programs
// run as, where `confinement` gives them one, and is that user's alone: others may only pass the
// shared directory to the later projects' own. Nothing is cached, so this is a cheap value, and
// thread-safe. A project id that is neither empty nor safe is refused everywhere.
class WorkDirs {
 public:
  explicit WorkDirs(std::string base,
                    config::ProjectConfinement confinement = config::ProjectConfinement::Off())
      : base_(std::move(base)), confinement_(std::move(confinement)) {}

  const std::string& base() const { return base_; }
  // The shared directory, "<base>/project", as the layout names it.
  std::string SharedDir() const;

  // Who the project's directory and what the engine makes in it for the project belong to; none
  // where its programs run as the engine's own user.
  Result<std::optional<os::Owner>> ProjectUser(std::string_view project_id) const {
    return confinement_.OwnerOf(project_id);
  }

  // The project's directory as things stand. Writes nothing; until the shared directory is claimed
  // it is the answer for every project, so use EnsureTaskCodeDir before writing.
  Result<std::string> TaskCodeDir(std::string_view project_id) const;

  // The same, created, claimed and given to the project's owner. What another project's programs
  // left at its place is set aside first (see IsOtherProjects).
  Result<std::string> EnsureTaskCodeDir(std::string_view project_id) const;

  // The project's directory as TaskCodeDir names it, held where the layout puts it: what is
  // there now must be the shared directory (wherever the operator led it) or the project's own in
  // it, and a link left for a project yet to come fails, as IsWhereItBelongs tells, and so does a
  // directory that another project's programs made there (IsOtherProjects). Through the
  // folder held, nothing that the project's programs do to the tree meanwhile leads elsewhere. A
  // directory not made yet is ErrorKind::kNotFound. What is created through it is given to the
  // project's user (ProjectUser), where it has one.
  Result<os::Folder> HoldTaskCodeDir(std::string_view project_id) const;
  // The same, created and claimed first.
  Result<os::Folder> HoldEnsuredTaskCodeDir(std::string_view project_id) const;
  // The shared directory, held at its real path.
  Result<os::Folder> HoldSharedDir() const;

  // Narrows what an earlier start left open to other users of the host: each project's own
  // directory to its user alone (0700), and the shared directory, where a project claimed it, to
  // that project's user and to the passage that the projects whose directories lie in it need
  // (0700, or, once some do, the engine's 01771 with that user's group). EnsureTaskCodeDir keeps
  // them so.
  Result<void> KeepToTheirUsers() const;

  // The file in the shared directory that names the project which claimed it. The engine hides it
  // from every confined child: a program of that project that removed it or named another project
  // there would have a later project given the first one's directory.
  std::string OwnerFile() const;

  // The workspace of one task. `software_name` is joined as given.
  Result<std::string> TaskSoftwareDir(std::string_view project_id,
                                      std::string_view software_name) const;

  // The id of the other project whose directory is or holds `real_path`; empty when there is none.
  std::string SiblingProjectAt(std::string_view project_id, std::string_view real_path) const;

  // The same for what a File or a Folder opened below the project's directory holds open, by its
  // `descriptor_path`: where it is, whatever its path names by now. Fails where that cannot be
  // told.
  Result<std::string> SiblingProjectOpened(std::string_view project_id,
                                           std::string_view descriptor_path) const;

  // Room for the engine to write `bytes` more into `folder`, the project's directory held, and to
  // add `entries` to it, as the project's programs are bounded there
  // (config::ProjectConfinement::RoomFor).
  Result<confine::ResourceGroup::Room> RoomFor(std::string_view project_id,
                                               const os::Folder& folder, uint64_t bytes,
                                               uint64_t entries) const {
    return confinement_.RoomFor(project_id, folder, SiblingProjectDirsIn(project_id), bytes,
                                entries);
  }

  // Room for the engine to keep `bytes` more for the project outside its directory, beside the
  // bytes that it keeps so already, which `kept` counts once the room is held and which count
  // against agent.max_disk with what `folder`, the project's directory held, holds
  // (config::ProjectConfinement::RoomToKeep).
  Result<confine::ResourceGroup::Room> RoomToKeep(std::string_view project_id,
                                                  const os::Folder& folder,
                                                  const confine::ResourceGroup::Kept& kept,
                                                  uint64_t bytes) const {
    return confinement_.RoomToKeep(project_id, folder, SiblingProjectDirsIn(project_id), kept,
                                   bytes);
  }

  const config::ProjectConfinement& confinement() const { return confinement_; }

  // The other projects' directories that lie in this project's own, which is so while it holds the
  // shared directory.
  std::vector<std::string> SiblingProjectDirsIn(std::string_view project_id) const;

  // Whether `dir`, as TaskCodeDir gave it for the project, is on the disk where the layout puts it
  // (the shared directory, wherever that leads, or the project's own in it), or not there yet; not
  // a link to another place, which a project's program could have left there for a project yet to
  // come.
  bool IsWhereItBelongs(std::string_view project_id, std::string_view dir) const;

  // What of the projects' directories a program that works in the base itself for one project
  // must not see (all but that project's own), and the directory of that project, which it is given
  // as a mount of its own, so that it can neither move that directory nor the others inside it. It
  // makes the shared directory, which the program then cannot swap for a link, and gives the
  // directory shown to the project's owner. `held` holds the folders of `shown`, in the same order,
  // where the layout puts them.
  struct BaseView {
    std::vector<std::string> hidden;
    std::vector<std::string> shown;
    std::vector<std::shared_ptr<const os::Folder>> held;

    void Show(std::string dir, Result<os::Folder> folder);
  };
  BaseView BaseViewFor(std::string_view project_id) const;

  // Paths relative to the project's directory, depth first in name order; directories end in "/".
  // Hidden entries and other projects' directories are left out. With a valid `software_name`, the
  // same for that task's workspace. What cannot be read is left out too, so a folder that is
  // missing or goes away meanwhile lists as empty: only an unsafe project id fails.
  Result<std::vector<std::string>> ListTaskFiles(std::string_view project_id,
                                                 std::string_view software_name = {}) const;

 private:
  // The shared directory as one call finds it, once: its path, its real path, and the folder held
  // there.
  struct Shared {
    std::string path;
    std::string real;
    Result<os::Folder> held;
  };
  Shared FindShared() const;
  // TaskCodeDir, for a project id that is safe and not empty.
  std::string TaskCodeDirIn(const Shared& shared, std::string_view project_id) const;
  void GiveShown(std::string_view project_id, const BaseView& view) const;
  // Keeps the shared directory, held, to the project that claimed it, as its user's alone or, where
  // other projects' directories lie in it or one is about to be made (`others_coming`), the
  // engine's, which that user's group may write, sticky.
  Result<void> KeepShared(const os::Folder& shared, bool others_coming = false) const;
  // Makes the project's own directory in the shared one, with `mode`, or finds it made, and holds
  // it.
  Result<std::optional<os::Folder>> MakeOwnDir(const os::Folder& shared,
                                               std::string_view project_id, int mode) const;
  // Puts a directory of its making, with `mode`, in the place of `entry`, another's, at the
  // project's, and holds it; nothing where it could only move that entry aside.
  Result<std::optional<os::Folder>> SwapInOwnDir(const os::Folder& shared,
                                                 std::string_view project_id,
                                                 const os::FileInfo& entry, int mode) const;
  // Whether the entry at a project's place belongs to another project's host user. The engine
  // makes a project's directory as itself and gives it to that project's user; a program of the
  // project that holds the shared directory may make one at a later project's place first, which
  // is then its own user's, and which that project never adopts: it is set aside, and the project
  // given a new one. Where programs run as the engine's own user, nothing tells them apart.
  bool IsOtherProjects(std::string_view project_id, const os::FileInfo& entry) const;

  std::string base_;
  config::ProjectConfinement confinement_;
};

}  // namespace loom::corvane::tools
