/*
 * Keeps the grants of a multi-project host in the database and answers lookups through a
 * short-lived cache. Lookup takes a live entry or loads the active row, and notes the project as
 * used; Upsert checks and stores a grant, then drops its entry so that the next lookup reads the
 * new row. mutex_ guards the cache, the eviction count and the used ids and is not held during a
 * query, whereas upsert_mutex_ is. Used ids wait in memory until FlushLastUsed writes them out.
 */
#include "corvane/middleware/grants/grant_store.h"

#include <utility>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "protocol/usage_report.h"

namespace loom::corvane::middleware {
namespace {

using model::GrantSource;
using model::GrantStatus;
using model::ProjectGrant;

// Also how long a row changed by other means than Upsert can go unnoticed, unless Flush is called.
constexpr Duration kCacheLifetime = 30s;
constexpr Duration kLastUsedInterval = 60s;
constexpr Duration kLastUsedWriteLimit = 5s;
constexpr int64_t kDefaultMaxHostedProjects = 8;
constexpr size_t kMaxProjectIDBytes = 64;
constexpr size_t kMaxSecretBytes = 128;
constexpr size_t kMaxNoteBytes = 255;

// A project id as the platform writes it and as handlers read it: a positive decimal number without
// blanks, sign or leading zeros. Any other spelling would name a second grant for one project, or
// one that its handlers read as another. It stays within what the usage report carries, so that
// every project the host admits is also billed.
bool IsProjectNumber(std::string_view id) {
  const std::optional<uint64_t> number = ParseUint(id);
  // Writing the number back catches other spellings: "007" read as 7 is written "7", which
  // differs.
  return number && *number != 0 && *number <= protocol::kMaxReportedProjectID &&
         fmt::format("{}", *number) == id;
}

// A company id as the platform writes it: a positive decimal number without blanks, sign or leading
// zeros, as the signatures that name it spell it.
bool IsCompanyNumber(std::string_view id) {
  const std::optional<uint64_t> number = ParseUint(id);
  return number && *number != 0 && fmt::format("{}", *number) == id;
}

Result<GrantRequest> Normalized(GrantRequest request) {
  // Trimmed as Lookup trims it, so that a grant is stored and evicted under the key that lookups
  // use.
  request.project_id = Trim(request.project_id);
  if (request.project_id.empty()) return Errorf("project_id 不能为空");
  if (request.project_id.size() > kMaxProjectIDBytes) return Errorf("project_id 超长（<=64）");
  if (!IsProjectNumber(request.project_id)) {
    return Errorf("project_id 须为项目编号（1 到 {} 之间、不带前导零的整数，收到 {}）",
                  protocol::kMaxReportedProjectID, Quote(Echoed(request.project_id)));
  }
  if (request.hmac_secret.size() > kMaxSecretBytes) {
    return Errorf("hmac_secret 超长（<=128；留空表示复用宿主共享密钥）");
  }
  if (request.source.empty()) request.source = GrantSource::kPush;
  if (!IsOneOf(request.source, {GrantSource::kPush, GrantSource::kSeed, GrantSource::kCli})) {
    return Errorf("source 仅允许 push/seed/cli（收到 {}）", Quote(Echoed(request.source)));
  }
  // A long note is cut, whereas a long secret is refused above, since a shortened secret would no
  // longer match the one that the platform signs with.
  request.note = CutBytes(request.note, kMaxNoteBytes);
  if (const std::string_view company =
          request.company_id ? std::string_view(*request.company_id) : std::string_view();
      !company.empty() && !IsCompanyNumber(company)) {
    return Errorf("company_id 须为公司编号（不带前导零的正整数，收到 {}）", Quote(Echoed(company)));
  }
  return request;
}

}  // namespace

// The cipher and the clock are held by reference and must outlive the store.
GrantStore::GrantStore(db::Database db, const secrets::Cipher& cipher, Clock& clock,
                       std::string host_secret, int64_t max_hosted_projects)
    : db_(std::move(db)),
      cipher_(cipher),
      clock_(clock),
      host_secret_(std::move(host_secret)),
      max_hosted_projects_(max_hosted_projects < 1 ? kDefaultMaxHostedProjects
                                                   : max_hosted_projects) {}

std::optional<Admitted> GrantStore::Lookup(const Context& ctx, std::string_view project_id) {
  const std::string id = Trim(project_id);
  // Refused before any query, so a malformed id reaches neither the database, the cache nor used_.
  if (!IsProjectNumber(id)) return std::nullopt;

  std::unique_lock lock(mutex_);
  // An entry loaded at 12:00:00 serves until just before 12:00:30; from then on the row is read
  // again and the entry replaced.
  if (const auto hit = cache_.find(id);
      hit != cache_.end() && clock_.Now() < hit->second.expires_at) {
    used_.insert(id);
    return hit->second.admitted;
  }
  const uint64_t evictions_before = evictions_;
  // The query runs unlocked, so that a slow database does not hold up cache hits for other
  // projects. Two misses on one project may therefore both query.
  lock.unlock();

  const auto loaded = LoadGrant(ctx, id);
  // Neither a failure nor a missing row is cached, so the next lookup asks the database again.
  if (!log::ErrorIfFailed(loaded, "grant store: query grant failed") || !*loaded)
    return std::nullopt;
  const Admitted& admitted = **loaded;

  lock.lock();
  // If the count was 3 before the query and is 4 now, the row may be older than the change that
  // evicted it: it still serves this call but is not kept. An eviction of another project has the
  // same effect, at the price of one more query.
  if (evictions_ == evictions_before) cache_[id] = {admitted, clock_.Now() + kCacheLifetime};
  used_.insert(id);
  return admitted;
}

Result<std::optional<Admitted>> GrantStore::LoadGrant(const Context& ctx,
                                                      std::string_view project_id) const {
  const auto grant =
      TRY(db_.From<ProjectGrant>(ctx)
              .Where("project_id = ? AND status = ?", project_id, GrantStatus::kActive)
              .FirstOrNone());
  if (!grant) return std::nullopt;
  // company_id is set even where the grant names no company: empty then means that no company is
  // believed, which differs from unset.
  Admitted admitted{.secret = host_secret_, .company_id = grant->company_id};
  if (!grant->hmac_secret.empty()) {
    // A secret that cannot be decrypted is an error, not a reason to fall back on the host's, so
    // Lookup refuses the project.
    admitted.secret = TRY(cipher_.DecryptString(grant->hmac_secret), "decrypt hmac_secret");
  }
  return admitted;
}

std::vector<log::Field> GrantStore::DenyLogFields() const {
  return {log::Field("source", "grant")};
}

Result<void> GrantStore::Upsert(const Context& ctx, GrantRequest request) {
  request = TRY(Normalized(std::move(request)));
  TRY(Store(ctx, request));
  // Evicting comes after the write, or a lookup in between could cache the old row again for 30
  // seconds. The count covers lookups whose query is already under way, which have no entry to
  // erase yet.
  const std::lock_guard lock(mutex_);
  cache_.erase(request.project_id);
  ++evictions_;
  return {};
}

Result<void> GrantStore::Store(const Context& ctx, const GrantRequest& request) {
  const std::string sealed = TRY(cipher_.EncryptString(request.hmac_secret), "写入 grant 失败");
  const auto grants = db_.From<ProjectGrant>(ctx);
  // Unscoped takes in soft-deleted rows, so that a removed project is revived in its old row and
  // not inserted a second time.
  const auto existing = grants.Unscoped().Where("project_id = ?", request.project_id);

  const std::lock_guard lock(upsert_mutex_);
  if (TRY(existing.Exists(), "查询 grant 失败")) {
    // These columns are all overwritten: a renewal that leaves out the note or the company clears
    // what was stored.
    TRY(existing.Update({{"deleted_at", std::nullopt},
                         {"hmac_secret", sealed},
                         {"source", request.source},
                         {"note", request.note},
                         {"company_id", request.company_id.value_or("")},
                         {"status", GrantStatus::kActive}}),
        "更新 grant 失败");
    return {};
  }
  const int64_t active =
      TRY(grants.Where("status = ?", GrantStatus::kActive).Count(), "统计 grant 失败");
  // With a limit of 8, a new project is taken at a count of 7 and refused at 8. Without
  // upsert_mutex_, two upserts could both count 7 and both insert.
  if (active >= max_hosted_projects_) {
    return Errorf("超出宿主托管项目上限 {}（platform.max_hosted_projects），拒绝新增项目 {}",
                  max_hosted_projects_, request.project_id);
  }
  TRY(db_.Create(ctx, ProjectGrant{.project_id = request.project_id,
                                   .hmac_secret = sealed,
                                   .source = request.source,
                                   .note = request.note,
                                   .company_id = request.company_id.value_or("")}),
      "写入 grant 失败");
  return {};
}

Result<std::vector<ProjectGrant>> GrantStore::List(const Context& ctx) const {
  // Does not filter by status as LoadGrant does, so inactive grants are listed too.
  auto grants = TRY(db_.From<ProjectGrant>(ctx).Order("id ASC").Find());
  for (ProjectGrant& grant : grants) {
    // One lost secret must not hide the other projects; it stays sealed and signs nothing valid.
    const auto secret = cipher_.DecryptString(grant.hmac_secret);
    if (log::ErrorIfFailed(secret, "grant store: decrypt hmac_secret failed",
                           {{"project_id", grant.project_id}})) {
      grant.hmac_secret = *secret;
    }
  }
  return grants;
}

void GrantStore::Flush() {
  const std::lock_guard lock(mutex_);
  cache_.clear();
  // Keeps a lookup that is in the middle of its query from putting a row read before the flush
  // back into the cache.
  ++evictions_;
}

void GrantStore::StartLastUsedLoop() {
  // Later calls add no second timer, and the loop cannot be started again after it was stopped.
  std::call_once(started_, [this] {
    tasks_.Every(clock_, kLastUsedInterval, [this](const Context&) { FlushLastUsed(); });
  });
}

void GrantStore::StopLastUsedLoop() {
  // A repeated stop ends here, without another write.
  if (tasks_.context().Done()) return;
  tasks_.Stop();
  // Writes the ids noted since the last tick, which no later tick would pick up.
  FlushLastUsed();
}

void GrantStore::FlushLastUsed() {
  std::unique_lock lock(mutex_);
  // Copied and cleared under one lock, so an id that Lookup adds during the write below waits for
  // the next round.
  const std::vector<std::string> ids(used_.begin(), used_.end());
  used_.clear();
  lock.unlock();
  if (ids.empty()) return;

  // The ids share the time of this flush, so last_used_at can be about a minute later than the
  // request itself. After a failed write they are not put back; a project's next use notes it
  // again.
  const auto written =
      db_.From<ProjectGrant>(Context::Background().WithTimeout(kLastUsedWriteLimit))
          .Where("project_id IN ?", ids)
          .Update({{"last_used_at", clock_.Now()}});
  log::WarnIfFailed(written, "grant store: flush last_used_at failed", {{"count", ids.size()}});
}

}  // namespace loom::corvane::middleware
