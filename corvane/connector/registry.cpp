// Which connectors are live. Their calls are in registry_calls.cpp.
#include "corvane/connector/registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/connector/stored_config.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::connector {
namespace {

using model::Connector;
using model::ConnectorStatus;

db::Query<Connector> RowsOf(const db::Database& db, const Context& ctx, std::string_view id) {
  return db.From<Connector>(ctx).Where("connector_id = ?", id);
}

Result<std::optional<Connector>> CurrentRow(const db::Database& db, const Context& ctx,
                                            std::string_view id) {
  return RowsOf(db, ctx, id).Order("version DESC").FirstOrNone();
}

// A configuration longer than this is not cached: the rows that a connector's calls look up would
// otherwise keep it beside what its instance reads of it, as long as the connector is live.
constexpr size_t kLongConfig = size_t{1} << 20;

// Puts `row` in the entry in place of the row there, which those who looked it up keep as it was.
// The row is made as a changeable object, so that TakeConfig may empty it once nobody holds it.
void Cache(LiveConnector& live, Connector row, std::optional<RateLimitRule> rate_limit = {}) {
  live.rate_limit = rate_limit ? *rate_limit : ReadRateLimit(row.config);
  if (row.config.size() > kLongConfig) std::string().swap(row.config);  // Its memory goes too.
  live.row = std::make_shared<Connector>(std::move(row));
}

// The configuration of a cached row that is about to be replaced, with the cache's lock held, so
// that no lookup can take the row meanwhile: moved out where no call holds the row any more, and
// copied where one does.
std::string TakeConfig(CachedRow& row) {
  if (row.use_count() > 1) return row->config;
  // What the last other holder did with the row comes before its count fell, which was read
  // unordered. The fence orders it; the thread sanitizer does not model fences, but it does see
  // the count's own increment and decrement, which acquire, when the row is held once more.
  std::atomic_thread_fence(std::memory_order_acquire);
  {
    const CachedRow ordered = row;
  }
  return std::exchange(const_cast<Connector&>(*row).config, {});
}

}  // namespace

model::ConnectorVersion SnapshotOf(const Connector& row) { return SnapshotOf(row, row.config); }

model::ConnectorVersion SnapshotOf(const Connector& row, std::string config) {
  return {.charged_project_id = row.charged_project_id,
          .connector_id = row.connector_id,
          .version = std::max<int64_t>(row.version, 1),
          .name = row.name,
          .type = row.type,
          .config_snapshot = std::move(config),
          .tool_definitions = row.tool_definitions,
          .permission_config = json::Encode({{"data_scope", row.data_scope},
                                             {"permission", row.permission},
                                             {"review_policy", row.review_policy}}),
          .status = model::ConnectorVersionStatus::kActive,
          .note = "registered"};
}

Registry::Registry(db::Database db, const secrets::Cipher& cipher, const config::RowRoom& rows,
                   const Factory& factory, const Clock& clock)
    : db_(std::move(db)),
      cipher_(cipher),
      factory_(factory),
      audit_(db_, cipher, rows),
      gate_(db_, clock) {}

Result<LiveConnector> Registry::GetActive(std::string_view connector_id) const {
  const std::shared_lock lock(mutex_);
  const auto found = connectors_.find(connector_id);
  if (found == connectors_.end() || !found->second.instance) {
    return Errorf("connector {} not registered", Echoed(connector_id));
  }
  const LiveConnector& live = found->second;
  if (live.row->status != ConnectorStatus::kActive) {
    return Errorf("connector {} status is {}", connector_id, live.row->status);
  }
  return live;
}

std::vector<LiveConnector> Registry::ListActive() const {
  const std::shared_lock lock(mutex_);
  std::vector<LiveConnector> active;
  for (const auto& [id, live] : connectors_) {
    if (live.instance && live.row->status == ConnectorStatus::kActive) active.push_back(live);
  }
  std::ranges::sort(active, {}, [](const LiveConnector& live) { return live.row->id; });
  return active;
}

std::optional<LiveConnector> Registry::GetActiveByProvider(std::string_view provider) const {
  std::optional<LiveConnector> newest;
  for (LiveConnector& live : ListActive()) {
    if (ProviderFromConnectorID(live.row->connector_id) == provider) newest = std::move(live);
  }
  return newest;
}

InstancePtr Registry::GetInstance(std::string_view connector_id) const {
  const std::shared_lock lock(mutex_);
  const auto found = connectors_.find(connector_id);
  return found == connectors_.end() ? nullptr : found->second.instance;
}

CachedRow Registry::GetMeta(const Context& ctx, std::string_view connector_id) {
  {
    const std::shared_lock lock(mutex_);
    const auto found = connectors_.find(connector_id);
    if (found != connectors_.end()) return found->second.row;
  }
  auto row = CurrentRow(db_, ctx, connector_id).value_or(std::nullopt);
  if (!row) return nullptr;
  const std::unique_lock lock(mutex_);
  // What was registered or changed meanwhile is newer than this reading.
  const auto [found, added] = connectors_.try_emplace(row->connector_id);
  if (added) Cache(found->second, std::move(*row));
  return found->second.row;
}

db::Query<Connector> Registry::CurrentRows(const Context& ctx) const {
  const auto rows = db_.From<Connector>(ctx);
  const auto current = rows.Select("connector_id, MAX(version)").Group("connector_id");
  return rows.Where("(connector_id, version) IN (?)", current.ToSql())
      .Order("created_at DESC, id DESC");
}

Result<std::vector<Connector>> Registry::List(const Context& ctx) const {
  return CurrentRows(ctx).Find();
}

Result<std::vector<uint64_t>> Registry::ListIDs(const Context& ctx) const {
  return CurrentRows(ctx).Pluck<uint64_t>("id");
}

Result<Connector> Registry::GetShown(const Context& ctx, uint64_t id) const {
  return db_.From<Connector>(ctx)
      .WhereID(id)
      .Select(Connector::Table().ColumnsBut("config"))
      .First();
}

Result<Json> Registry::DecryptedConfig(const Context& ctx, const Connector& row) const {
  if (!row.config.empty()) return DecryptConfigMap(cipher_, row.config);
  return DecryptConfigMap(cipher_, TRY(StoredConfig(ctx, row)));
}

Result<std::string> Registry::StoredConfig(const Context& ctx, const Connector& row,
                                           const json::Schema* members) const {
  const auto stored = db_.From<Connector>(ctx).WhereID(row.id);
  if (members == nullptr) {
    auto found =
        TRY(stored.Select("config").FirstOrNone(), "read connector {} config", row.connector_id);
    return found ? std::move(found->config) : std::string();
  }
  std::vector<std::string> keys;
  for (const json::Field& field : members->fields()) keys.emplace_back(field.key);
  const auto found =
      TRY(stored
              .Select("CASE WHEN jsonb_typeof(config) = 'object' THEN (SELECT"
                      " COALESCE(jsonb_object_agg(key, value), '{}') FROM jsonb_each(config)"
                      " WHERE key IN ?)::text ELSE config::text END",
                      keys)
              .Scan<std::string>(),
          "read connector {} config", row.connector_id);
  return found.empty() ? std::string() : found.front();
}

Result<void> Registry::Register(const Context& ctx, Connector& row, InstancePtr instance,
                                std::optional<WrittenConfig> written) {
  const std::unique_lock lock(mutex_);
  // The configuration, which may be long, is sent once, in a statement of its own, and then kept
  // for the cache where it is short; the snapshot copies it from the row in the database.
  db::Sql configured{.text = "UPDATE connectors SET config = ? WHERE id = ?"};
  if (written) {
    configured.values.emplace_back(std::move(written->text));
  } else {
    configured.values.push_back(
        db::ToStored(*Connector::Table().Find("config"), std::exchange(row.config, {})));
  }
  configured.values.emplace_back();  // The row's id, once it is saved.
  TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Save(ctx, row), "save connector");
    configured.values.back() = row.id;
    TRY(tx.Exec(ctx, configured), "save connector");
    model::ConnectorVersion snapshot = SnapshotOf(row);
    TRY(tx.Create(ctx, snapshot), "snapshot connector version");
    TRY(tx.From<model::ConnectorVersion>(ctx)
            .WhereID(snapshot.id)
            .UpdateUnstamped({{"config_snapshot",
                               db::Expr("(SELECT config FROM connectors WHERE id = ?)", row.id)}}),
        "snapshot connector version");
    return {};
  }));
  Connector cached = row;
  cached.config = db::TakeText(configured.values.front());
  LiveConnector& live = connectors_[row.connector_id];
  live.instance = std::move(instance);
  Cache(live, std::move(cached),
        written ? std::optional(written->rate_limit) : std::optional<RateLimitRule>());
  log::Info("connector registered",
            {{"connector_id", row.connector_id}, {"name", row.name}, {"type", row.type}});
  return {};
}

Result<void> Registry::Unregister(const Context& ctx, std::string_view connector_id) {
  {
    const std::unique_lock lock(mutex_);
    const auto found = connectors_.find(connector_id);
    if (found != connectors_.end()) found->second.instance = nullptr;
  }
  const int64_t rows =
      TRY(RowsOf(db_, ctx, connector_id).Update({{"status", ConnectorStatus::kInactive}}),
          "连接器 {} 置 inactive 落库失败", connector_id);
  if (rows == 0) return Errorf("连接器 {} 置 inactive 未命中：connectors 影响 0 行", connector_id);
  return {};
}

void Registry::LoadInstance(Connector row, InstancePtr instance) {
  const std::unique_lock lock(mutex_);
  LiveConnector& live = connectors_[row.connector_id];
  live.instance = std::move(instance);
  Cache(live, std::move(row));
}

Result<void> Registry::SetStatus(const Context& ctx, std::string_view connector_id,
                                 std::string_view status) {
  if (TRY(Amend(ctx, connector_id, {{"status", status}})) != nullptr) return {};
  return AppErrorf(kErrNotFound, "连接器 {} 不存在或已删除，状态未变更", Echoed(connector_id));
}

Result<CachedRow> Registry::Amend(const Context& ctx, std::string_view connector_id,
                                  db::Assignments changes) {
  const std::unique_lock lock(mutex_);
  const auto cached = connectors_.find(connector_id);
  bool reread = false;
  auto row =
      TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<std::optional<Connector>> {
        const auto newest = RowsOf(tx, ctx, connector_id).Order("version DESC").Limit(1);
        // A registration or a rollback here caches the configuration that it writes; a rollback
        // from the change log writes the database alone, and stamps the row as it does. The
        // cached configuration is kept only where the row was last written through the cache, so
        // that a long one is not read again.
        if (cached != connectors_.end()) {
          const std::vector<Time> stamped = TRY(newest.Pluck<Time>("updated_at"));
          reread = !stamped.empty() && stamped.front() != cached->second.row->updated_at;
        }
        TRY(RowsOf(tx, ctx, connector_id).Update(std::move(changes)));
        if (cached == connectors_.end() || reread) return CurrentRow(tx, ctx, connector_id);
        return newest.Select(Connector::Table().ColumnsBut("config")).FirstOrNone();
      }));
  if (!row) return nullptr;
  if (cached == connectors_.end() || reread) {
    LiveConnector& live = connectors_[row->connector_id];
    Cache(live, std::move(*row));
    return live.row;
  }
  LiveConnector& live = cached->second;
  row->config = TakeConfig(live.row);
  live.row = std::make_shared<Connector>(std::move(*row));  // Its rate limit stays as it was.
  return live.row;
}

void Registry::RestoreFromDB(const Context& ctx) {
  const auto rows = List(ctx);
  if (!log::WarnIfFailed(rows, "connector restore: list connectors from db failed")) return;
  int loaded = 0;
  int skipped = 0;
  int failed = 0;
  for (const Connector& row : *rows) {
    if (row.status != ConnectorStatus::kActive) continue;
    if (GetInstance(row.connector_id)) {
      ++skipped;
    } else if (const auto instance = Rebuild(row); !instance) {
      ++failed;
    } else if (*instance) {
      LoadInstance(row, *instance);
      ++loaded;
    }
  }
  log::Info("connector instances restored from db",
            {{"loaded", loaded}, {"skipped", skipped}, {"failed", failed}});
}

Result<InstancePtr> Registry::Rebuild(const Connector& row) const {
  const std::string provider = ProviderFromConnectorID(row.connector_id);
  auto config = DecryptConfigMembers(cipher_, row.config, factory_.Settings(provider));
  log::WarnIfFailed(config, "connector restore: decrypt config failed, connector unavailable",
                    {{"connector_id", row.connector_id}});
  if (!config) return config.error();
  auto instance = factory_.BuildInstance(provider, row.connector_id, *std::move(config));
  log::WarnIfFailed(instance, "connector restore: build instance failed",
                    {{"connector_id", row.connector_id}, {"provider", provider}});
  return instance;
}

}  // namespace loom::corvane::connector
