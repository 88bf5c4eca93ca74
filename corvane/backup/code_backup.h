#pragma once

#include <string>

#include "corvane/backup/storage.h"
#include "corvane/model/backup.h"

namespace loom::corvane::backup {

// Bundles every reference of the git repository whose top is the engine's working directory. A
// working directory inside another repository is refused as one outside any.
Result<BackupFile> BackupCodeRepo(const Context& ctx, const Storage& storage, uint64_t project_id);

// Clones a bundle into a new folder and gives that folder. The engine's own tree is not touched.
Result<std::string> RestoreCodeRepo(const Context& ctx, const Storage& storage,
                                    const model::BackupRecord& record);

}  // namespace loom::corvane::backup
