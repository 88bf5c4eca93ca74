/*
 * Picks the folder name for a task and keeps it, so that later calls for the same task get the
 * same answer. ResolveSoftwareName claims the project's directory, loads its mapping file into a
 * Mapping, and returns the stored name or chooses and stores a new one. LookupSoftwareName takes
 * the same path without choosing. Both the names read back and the names proposed go through
 * SanitizeSoftwareName, since the file may hold anything.
 */
#include "corvane/tools/workspace/software_names.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/os/folder.h"

namespace loom::corvane::tools {
namespace {

constexpr std::string_view kMappingFileName = ".software-names.json";
constexpr std::string_view kAppPrefix = "app-";
constexpr size_t kMaxNameChars = 64;
constexpr size_t kMaxSlugChars = 48;
constexpr size_t kTaskSuffixChars = 6;

bool IsNameChar(char32_t c) { return IsLetter(c) || IsDigit(c) || c == U'-' || c == U'_'; }

std::string Slugify(std::string_view text) {
  std::u32string slug = ToChars(text);
  std::ranges::replace_if(slug, std::not_fn(IsNameChar), U'-');
  // The cut can end just after a dash, hence the trim that follows it.
  return TrimRight(CutChars(Join(SplitTrimmed(FromChars(slug), "-"), "-"), kMaxSlugChars), "-");
}

// Filters before it takes the tail, so "task/12-ab.cd" becomes "task12-abcd" and gives "2-abcd".
std::string TaskIDSuffix(std::string_view task_id) {
  std::u32string kept = ToChars(task_id);
  std::erase_if(kept, std::not_fn(IsNameChar));
  return TailChars(FromChars(kept), kTaskSuffixChars);
}

// One project's mapping, as it was when this was made, read and written beneath the project's
// folder held, which its programs may write. Without the folder (not made yet), it is empty and
// cannot be stored.
class Mapping {
 public:
  explicit Mapping(Result<os::Folder> folder)
      : folder_(std::move(folder)),
        by_task_(json::DecodeOr<ByTask>(folder_ ? folder_->Read(kMappingFileName).value_or("")
                                                : std::string())) {}

  // A stored name that fails the check counts as none, so ResolveSoftwareName chooses again and
  // overwrites the entry.
  std::optional<std::string> NameOf(std::string_view task_id) const {
    const auto found = by_task_.find(std::string(task_id));
    return found == by_task_.end() ? std::nullopt : SanitizeSoftwareName(found->second);
  }

  // A free name for a task that has none.
  std::string Choose(const SoftwareNameRequest& request) const {
    auto wanted = SanitizeSoftwareName(request.preferred);
    if (!wanted) wanted = SanitizeSoftwareName(Slugify(request.task_name));
    if (!wanted) return FirstFree(kAppPrefix, HighestAppNumber() + 1);
    if (!IsTaken(*wanted)) return *wanted;

    // With "crm" taken, task "task-000042" tries "crm-000042", then "crm-2", "crm-3" and so on.
    if (const std::string suffix = TaskIDSuffix(request.task_id); !suffix.empty()) {
      if (auto name = Suffixed(*wanted + "-", suffix); !IsTaken(name)) return name;
    }
    return FirstFree(*wanted + "-", 2);
  }

  Result<void> Store(std::string_view task_id, std::string name) {
    by_task_[std::string(task_id)] = std::move(name);
    if (!folder_) return folder_.error();
    return folder_->WriteAtomic(kMappingFileName, Json(by_task_).EncodeIndented());
  }

 private:
  using ByTask = std::map<std::string, std::string>;

  // A name beyond the limit would be refused when it is read back, so the stem gives way.
  static std::string Suffixed(std::string_view stem, std::string_view suffix) {
    // The dash ends the stem and is cut first: with a six-character suffix, a wanted name of 57
    // characters keeps it, a longer one loses it.
    return CutChars(stem, kMaxNameChars - CountChars(suffix)).append(suffix);
  }

  // An entry on the disk takes a name too, even if no task is mapped to it.
  bool IsTaken(const std::string& name) const {
    return std::ranges::any_of(by_task_, [&](const auto& entry) { return entry.second == name; }) ||
           (folder_ && folder_->StatLink(name).has_value());
  }

  std::string FirstFree(std::string_view stem, uint64_t number) const {
    for (;; ++number) {
      if (auto name = Suffixed(stem, std::to_string(number)); !IsTaken(name)) return name;
    }
  }

  // Gaps are not refilled: "app-3" and "app-7" lead to "app-8". A tail that is no number counts as
  // 0. The unsigned result leaves room for the caller's + 1 after the largest int64_t.
  uint64_t HighestAppNumber() const {
    int64_t highest = 0;
    for (const auto& [task_id, name] : by_task_) {
      if (name.starts_with(kAppPrefix))
        highest = std::max(highest, ParseInt(TrimPrefix(name, kAppPrefix)).value_or(0));
    }
    return highest;
  }

  // Must stay declared before by_task_, whose initializer reads through it.
  const Result<os::Folder> folder_;
  ByTask by_task_;
};

}  // namespace

std::optional<std::string> SanitizeSoftwareName(std::string_view name) {
  std::string trimmed = Trim(name);
  const std::u32string characters = ToChars(trimmed);
  // The limit counts characters, not bytes. "TAD" is also the folder of the project's module
  // documents.
  if (IsOneOf(trimmed, {"", "TAD", "PRD", "dev-plan"}) || characters.size() > kMaxNameChars ||
      !std::ranges::all_of(characters, IsNameChar)) {
    return std::nullopt;
  }
  return trimmed;
}

std::string LookupSoftwareName(const WorkDirs& dirs, std::string_view project_id,
                               std::string_view task_id) {
  if (task_id.empty()) return {};
  return Mapping(dirs.HoldTaskCodeDir(project_id)).NameOf(task_id).value_or("");
}

std::string ResolveSoftwareName(const WorkDirs& dirs, const SoftwareNameRequest& request) {
  if (request.task_id.empty()) return {};
  // It guards the mapping files, which are rewritten whole.
  static std::mutex mapping_mutex;
  // Held from the read to the store: otherwise two tasks could choose the same name, or one
  // rewrite could drop the other's entry. One lock serves all projects, within this process only.
  const std::lock_guard lock(mapping_mutex);

  if (!IsSafeProjectID(request.project_id) && !request.project_id.empty()) return {};
  const auto claimed = dirs.EnsureTaskCodeDir(request.project_id);
  // A failed claim travels in as the folder's error: the mapping is then empty, and Store returns
  // that error to be logged.
  Mapping mapping(claimed ? dirs.HoldTaskCodeDir(request.project_id) : claimed.error());
  if (auto stored = mapping.NameOf(request.task_id)) return *stored;

  std::string name = mapping.Choose(request);
  log::WarnIfFailed(mapping.Store(request.task_id, name),
                    "写软件工作区名映射失败（本次仍按该名落盘）",
                    {{"project_id", request.project_id}, {"task_id", request.task_id}});
  return name;
}

}  // namespace loom::corvane::tools
