/*
 * Reserves a range of host user ids for one engine through a lock on a file whose name gives the
 * range. Claim checks the folder, takes its `.lock`, tries the lock of each claim that overlaps,
 * then locks and writes its own. A claim counts by its lock, not by its presence: a file whose
 * lock can be taken holds nothing. The locked file moves into the ProjectUserClaim returned, which
 * keeps the range held.
 */
#include "corvane/config/project_user_claim.h"

#include <optional>
#include <vector>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::config {
namespace {

// Held while a claim is made, so that two engines that start at once look one after the other.
constexpr std::string_view kClaimsLock = ".lock";
constexpr std::string_view kClaimPrefix = "users-";
constexpr int kClaimMode = 0600;
constexpr size_t kMaxClaimText = 4096;
constexpr int kWritableByOthers = 022;

// A claim's name says its range, so that what it claims is seen without reading it.
std::string ClaimName(const ProjectUserRange& range) {
  return fmt::format("{}{}-{}", kClaimPrefix, range.first, range.last);
}

// Gives none for names that are no claim, such as `.lock` or "users-9-3", which Claim then skips.
// The bound on `last` comes before the casts, so neither can overflow.
std::optional<ProjectUserRange> RangeOf(std::string_view name) {
  if (!name.starts_with(kClaimPrefix)) return std::nullopt;
  const std::vector<std::string> bounds = Split(name.substr(kClaimPrefix.size()), "-");
  if (bounds.size() != 2) return std::nullopt;
  const std::optional<uint64_t> first = ParseUint(bounds[0]);
  const std::optional<uint64_t> last = ParseUint(bounds[1]);
  if (!first || !last || *first > *last || *last > static_cast<uint64_t>(kLastProjectUid)) {
    return std::nullopt;
  }
  return ProjectUserRange{.first = static_cast<int64_t>(*first),
                          .last = static_cast<int64_t>(*last)};
}

// Both ends belong to a range: 2000000000-2009999999 overlaps one that starts at 2009999999, but
// not one that starts at 2010000000.
bool Overlap(const ProjectUserRange& one, const ProjectUserRange& other) {
  return one.first <= other.last && other.first <= one.last;
}

Result<os::Folder> HoldClaims(std::string_view path) {
  TRY(os::MakeDirectories(path, os::kPrivateDirectoryMode));
  os::Folder folder = TRY(os::Folder::Hold(path, os::Folder::Links::kNone));
  // A folder that was there already may have any owner and mode, so the held folder itself is
  // looked at: 0720 & 022 leaves 020, and is refused.
  const os::FileInfo info = TRY(folder.Stat({}));
  if (info.uid != 0 || (info.mode & kWritableByOthers) != 0) {
    return Errorf("{} is no folder that only root writes (its owner is {}, its mode {:o})",
                  Quote(path), info.uid, info.mode);
  }
  return folder;
}

// Gives the lock of a claim that is not held, or none where its engine holds it.
Result<std::optional<os::File>> TakeOver(const os::Folder& folder, std::string_view name) {
  os::File claim = TRY(folder.Open(name, os::File::Access::kAppend, kClaimMode));
  // Does not wait, since a running engine keeps its lock for as long as its claim lives.
  if (!TRY(claim.TryLock())) return std::nullopt;
  return claim;
}

}  // namespace

Result<ProjectUserClaim> ProjectUserClaim::Claim(std::string_view folder, int64_t base,
                                                 std::string_view holder) {
  const ProjectUserRange own = ProjectUsersOf(base);
  constexpr std::string_view kClaiming = "claim the host users of projects in {}";
  const os::Folder claims = TRY(HoldClaims(folder), kClaiming, Quote(folder));
  // The folder's lock lives in this lambda and goes on every return, while the claim's own lock is
  // handed out.
  os::File claimed = TRY(
      [&]() -> Result<os::File> {
        os::File lock = TRY(claims.Open(kClaimsLock, os::File::Access::kAppend, kClaimMode));
        TRY(lock.Lock());
        for (const os::FileInfo& entry : TRY(claims.List())) {
          const std::optional<ProjectUserRange> range = RangeOf(entry.name);
          if (!range || !Overlap(*range, own) || !entry.is_file()) continue;
          // `left` gives up its lock at the end of this block, before the engine's own claim is
          // opened again below.
          if (std::optional<os::File> left = TRY(TakeOver(claims, entry.name))) {
            // Its engine has ended; a claim of another range goes, so that it is not seen again.
            if (entry.name != ClaimName(own)) TRY(claims.Remove(entry.name));
            continue;
          }
          const std::string said = claims.Read(entry.name, kMaxClaimText).value_or("");
          return Errorf(
              "agent.project_uid_base {} gives this engine's projects the host users {} to {}, and "
              "the engine {} holds {} to {}: give each engine of the host an agent.project_uid_base "
              "at least {} apart",
              base, own.first, own.last, Trim(said).empty() ? "of unknown folder" : Trim(said),
              range->first, range->last, kProjectUsers);
        }
        std::optional<os::File> mine = TRY(TakeOver(claims, ClaimName(own)));
        if (!mine) return Errorf("host users {} to {} are claimed meanwhile", own.first, own.last);
        // Emptied only under the claim's lock, so a running engine's text stays readable for the
        // refusal above.
        os::File text = TRY(mine->Reopen(os::File::Access::kTruncate));
        TRY(text.Write(fmt::format("in {} (pid {})\n", holder, os::ProcessId())));
        TRY(text.Close());
        return std::move(*mine);
      }(),
      kClaiming, Quote(folder));
  return ProjectUserClaim(std::move(claimed));
}

}  // namespace loom::corvane::config
