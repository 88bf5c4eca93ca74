#pragma once

#include <string>

#include "corvane/backup/storage.h"
#include "corvane/config/store_room.h"
#include "corvane/model/backup.h"

namespace loom::corvane::backup {

// Bundles every reference of the git repository whose top is the engine's working directory. A
// working directory inside another repository is refused as one outside any.
Result<BackupFile> BackupCodeRepo(const Context& ctx, const Storage& storage, uint64_t project_id);

// Clones a bundle into a new folder and gives that folder. The engine's own tree is not touched.
// The clone counts against the bound of the backup's project as `room` weighs it: none is made
// where the project is past its bound already, and one that takes it past is removed again.
Result<std::string> RestoreCodeRepo(const Context& ctx, const Storage& storage,
                                    const config::StoreRoom& room,
                                    const model::BackupRecord& record);

// The folders of the code restored for `project_id` in `restore_dir` (Storage::RestoreDir).
std::vector<std::string> RestoredCodeOf(std::string_view restore_dir, std::string_view project_id);

}  // namespace loom::corvane::backup
