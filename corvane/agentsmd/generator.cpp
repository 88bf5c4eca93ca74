/*
 * Fills the AGENTS.md template from the project configuration and the caller's data, and writes it
 * into a directory that must already exist. Generate holds the directory open, opens the file
 * through it and then writes what Document renders.
 */
#include "corvane/agentsmd/generator.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "corvane/agentsmd/resources.h"

namespace loom::corvane::agentsmd {
namespace {

constexpr std::string_view kFileName = "AGENTS.md";
constexpr int kFileMode = 0666;

// Only the project name and the generation time have a fallback text. Other empty values are
// inserted as empty, and an unset port appears as "0".
std::string Document(const config::ProjectConfig& project, const TemplateData& data) {
  return Render(resources::kTemplate,
                {
                    {"project_name", FirstNonEmpty({project.name, "未命名项目"})},
                    {"company_name", project.company},
                    {"description", project.description},
                    {"server_path", project.server_path},
                    {"project_id", data.project_id},
                    {"database_name", data.database_name},
                    {"database_host", data.database_host},
                    {"database_port", std::to_string(data.database_port)},
                    {"generated_at", FirstNonEmpty({data.generated_at, "部署时生成"})},
                });
}

}  // namespace

Result<void> Generator::Generate(std::string_view directory, const TemplateData& data) const {
  // Used for the log only; the file is opened by its name within the held folder.
  const std::string path = os::JoinPath(directory, kFileName);
  // The directory may be a project's, whose programs could leave a link in the file's place.
  const os::Folder folder =
      TRY(os::Folder::Hold(directory.empty() ? "." : directory), "create file failed");
  // Truncating matters when the old file is longer than the new document, whose end would
  // otherwise be followed by old text.
  auto file =
      TRY(folder.Open(kFileName, os::File::Access::kTruncate, kFileMode), "create file failed");
  TRY(file.Write(Document(project_, data)), "execute template failed");
  log::Info("AGENTS.md generated", {{"path", path}});
  return {};
}

}  // namespace loom::corvane::agentsmd
