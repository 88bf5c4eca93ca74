#include "corvane/tools/workspace/task_docs.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/tools/workspace/checked_folder.h"
#include "corvane/tools/workspace/real_path.h"
#include "corvane/tools/workspace/software_names.h"

namespace loom::corvane::tools {

bool IsAllowedDocName(std::string_view name) {
  const std::string slashed = ReplaceAll(name, "\\", "/");
  if (ContainsAny(slashed, {"..", ":"})) return false;
  if (slashed.starts_with(DocName::kModulePrefix)) {
    return slashed.ends_with(".md") && CountOccurrences(slashed, "/") == 1;
  }
  return IsOneOf(slashed,
                 {DocName::kPRD, DocName::kTAD, DocName::kPreviousPRD, DocName::kPreviousTAD,
                  DocName::kDevPlan, DocName::kTaskPrompt, DocName::kConvoSummary});
}

Result<std::string> TaskDocPath(const WorkDirs& dirs, const DocRef& doc) {
  const auto software = SanitizeSoftwareName(doc.software_name);
  if (!software && !doc.software_name.empty())
    return Errorf("invalid software name: {}", Quote(doc.software_name));
  if (!IsAllowedDocName(doc.name)) return Errorf("invalid doc name: {}", Quote(doc.name));

  const std::string dir = TRY(dirs.TaskCodeDir(doc.project_id));
  const std::string root = TRY(RealPath(dir), "resolve project dir");
  const std::string path =
      TRY(RealPath(os::JoinPath(root, software.value_or(""), ReplaceAll(doc.name, "\\", "/"))),
          "resolve doc path");
  if (!os::WithinRoot(root, path) || !dirs.SiblingProjectAt(doc.project_id, path).empty()) {
    return Errorf("doc path {} escapes project dir", Quote(doc.name));
  }
  return path;
}

namespace {

// Where the document lies below the project's directory, which TaskDocPath has admitted.
std::string RelativeDocPath(const DocRef& doc) {
  const std::string name = ReplaceAll(doc.name, "\\", "/");
  const auto software = SanitizeSoftwareName(doc.software_name);
  return software ? *software + "/" + name : name;
}

// Refuses, as TaskDocPath does, what an open found in another project's directory: while the
// project's directory holds theirs, a link that stays inside, swapped in after the check, may lead
// there.
Result<void> RefuseSibling(const WorkDirs& dirs, const DocRef& doc, std::string_view opened) {
  const auto sibling = dirs.SiblingProjectOpened(doc.project_id, opened);
  if (!sibling || !sibling->empty())
    return Errorf("doc path {} escapes project dir", Quote(doc.name));
  return {};
}

Result<std::string> ReadDoc(const WorkDirs& dirs, const DocRef& doc) {
  const os::Folder project = TRY(dirs.HoldTaskCodeDir(doc.project_id));
  const std::string relative = RelativeDocPath(doc);
  os::File file = TRY(project.Open(relative));
  TRY(RefuseSibling(dirs, doc, file.descriptor_path()));
  TRY(RefuseNoFile(file.descriptor_path(), file.path()));
  return os::ReadFile(file);
}

}  // namespace

Result<void> SaveTaskDoc(const WorkDirs& dirs, const DocRef& doc, std::string_view content) {
  // A refused document claims nothing; an accepted one is placed only once the claim is decided.
  TRY(TaskDocPath(dirs, doc));
  TRY(dirs.EnsureTaskCodeDir(doc.project_id), "create doc dir");
  const std::string path = TRY(TaskDocPath(dirs, doc));
  const os::Folder project = TRY(dirs.HoldTaskCodeDir(doc.project_id), "create doc dir");
  // Where the check found it, so that a link to a missing file inside names the file to make.
  const std::string relative =
      os::ToSlash(TRY(os::RelativePath(project.path(), path), "write doc"));
  const size_t slash = relative.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  const auto refuse_sibling = [&](std::string_view opened) {
    return RefuseSibling(dirs, doc, opened);
  };
  const Growth growth = GrowthOfWrite(project, relative, content.size());
  const auto room =
      TRY(dirs.RoomFor(doc.project_id, project, growth.bytes, growth.entries), "write doc");
  // Only the software workspace and its folders are made here, not the project's "TAD".
  const os::Folder folder =
      doc.software_name.empty()
          ? TRY(project.Below(parent), "write doc")
          : TRY(MakeFolderChecked(project, parent, refuse_sibling), "create software dir");
  TRY(refuse_sibling(folder.descriptor_path()));
  TRY(WriteChecked(folder, relative.substr(slash + 1), content, refuse_sibling), "write doc");
  return {};
}

Result<std::string> GetTaskDoc(const WorkDirs& dirs, const DocRef& doc) {
  TRY(TaskDocPath(dirs, doc));
  auto content = ReadDoc(dirs, doc);
  if (content) return content;
  if (!content.error().Is(ErrorKind::kNotFound)) return content.error().Wrap("read doc");
  if (doc.software_name.empty()) return content;

  auto of_project = GetTaskDoc(dirs, {.project_id = doc.project_id, .name = doc.name});
  return of_project ? of_project : content;
}

}  // namespace loom::corvane::tools
