#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/tools/workspace/task_docs.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::autoops {

// The directory in which one task's planning documents lie. A value.
class TaskWorkspace {
 public:
  // Without a software name, the directory is the project's own.
  TaskWorkspace(tools::WorkDirs dirs, std::string project_id, std::string software_name)
      : dirs_(std::move(dirs)),
        project_id_(std::move(project_id)),
        software_name_(std::move(software_name)) {}

  const std::string& project_id() const { return project_id_; }
  const std::string& software_name() const { return software_name_; }

  Result<std::string> Dir() const { return dirs_.TaskSoftwareDir(project_id_, software_name_); }
  Result<std::string> ProjectDir() const { return dirs_.TaskCodeDir(project_id_); }
  Result<std::vector<std::string>> ListFiles() const {
    return dirs_.ListTaskFiles(project_id_, software_name_);
  }

  // Names are those of tools::DocName. A missing document is ErrorKind::kNotFound.
  Result<std::string> Read(std::string_view name) const {
    return tools::GetTaskDoc(dirs_, {project_id_, software_name_, name});
  }
  // Empty whatever the failure.
  std::string ReadOrEmpty(std::string_view name) const { return Read(name).value_or(""); }
  Result<void> Write(std::string_view name, std::string_view content) const {
    return tools::SaveTaskDoc(dirs_, {project_id_, software_name_, name}, content);
  }

 private:
  tools::WorkDirs dirs_;
  std::string project_id_;
  std::string software_name_;
};

}  // namespace loom::corvane::autoops
