#include "corvane/connector/admin/connector_admin.h"

#include <array>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/db/stored_form.h"
#include "base/os/spill_file.h"
#include "corvane/connector/stored_config.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::connector {
namespace {

using model::Connector;
using model::ConnectorStatus;
using model::ConnectorVersion;
using model::PermissionMode;

constexpr size_t kIDSuffixLength = 8;
constexpr auto kUnknownConnector = "连接器不存在，无法更新，请刷新列表后重试";
// A stored configuration longer than this is not cached (see the registry), and is written as
// it is stored rather than held.
constexpr size_t kWrittenConfig = size_t{1} << 20;

Result<Connector> CurrentRow(const db::Database& db, const Context& ctx,
                             std::string_view connector_id) {
  return db.From<Connector>(ctx)
      .Where("connector_id = ?", connector_id)
      .Order("version DESC")
      .FirstOr(AppErrorf(kErrNotFound, "回滚未命中：连接器 {} 无生效行可写", connector_id));
}

// What the texts that a rollback copies into the current row take.
uint64_t RolledBackTexts(std::string_view name, std::string_view type,
                         std::string_view tool_definitions, std::string_view config) {
  return name.size() + type.size() + tool_definitions.size() + config.size();
}

Result<Connector> OverwriteCurrentRow(const db::Database& tx, const Context& ctx,
                                      const ConnectorVersion& target, db::Assignments charge) {
  const Connector current = TRY(CurrentRow(tx, ctx, target.connector_id));
  db::Assignments changes = {{"name", target.name},
                             {"type", target.type},
                             {"tool_definitions", target.tool_definitions},
                             {"config", target.config_snapshot},
                             {"status", ConnectorStatus::kActive}};
  for (auto& change : charge) changes.push_back(std::move(change));
  const auto row = tx.From<Connector>(ctx).WhereID(current.id);
  TRY(row.Update(changes));
  return row.First();
}

Result<void> MakeOnlyActiveSnapshot(const db::Database& tx, const Context& ctx,
                                    const ConnectorVersion& target) {
  using Status = model::ConnectorVersionStatus;
  const auto snapshots =
      tx.From<ConnectorVersion>(ctx).Where("connector_id = ?", target.connector_id);
  TRY(snapshots.Where("status = ?", Status::kActive).Update({{"status", Status::kRolledBack}}));
  if (TRY(snapshots.WhereID(target.id).Update({{"status", Status::kActive}})) == 0) {
    return AppErrorf(kErrNotFound, "回滚未命中：connector_versions 目标版本行不存在(id={})",
                     target.id);
  }
  return {};
}

}  // namespace

ConnectorAdmin::ConnectorAdmin(db::Database db, const secrets::Cipher& cipher,
                               const config::RowRoom& rows, const Factory& factory,
                               Registry& registry, WebhookRouter& webhooks)
    : db_(std::move(db)),
      cipher_(cipher),
      rows_(rows),
      factory_(factory),
      registry_(registry),
      webhooks_(webhooks) {}

Result<CachedRow> ConnectorAdmin::Get(const Context& ctx, const std::string& connector_id) {
  auto row = registry_.GetMeta(ctx, connector_id);
  if (row == nullptr) return Fail(kErrNotFound);
  return row;
}

Result<std::vector<uint64_t>> ConnectorAdmin::ListVersionIDs(
    const Context& ctx, const std::string& connector_id) const {
  return db_.From<ConnectorVersion>(ctx)
      .Where("connector_id = ?", connector_id)
      .Order("version DESC")
      .Pluck<uint64_t>("id");
}

Result<ConnectorVersion> ConnectorAdmin::GetShownVersion(const Context& ctx, uint64_t id) const {
  return db_.From<ConnectorVersion>(ctx)
      .WhereID(id)
      .Select(ConnectorVersion::Table().ColumnsBut("config_snapshot"))
      .First();
}

Result<Connector> ConnectorAdmin::Register(const Context& ctx, Registration registration) {
  const std::string_view provider = TrimmedView(registration.provider);
  if (const auto known = factory_.Providers(); !IsOneOf(provider, known)) {
    return AppErrorf(kErrValidation, "不支持的连接器提供商 {}；当前后端已实现：{}",
                     Echoed(provider), Join(known, " / "));
  }
  // A text too long for its column is refused before it is copied on; an id too long for its
  // column names no connector.
  const auto& table = Connector::Table();
  TRY(db::CheckTextLength(table, "name", registration.name));
  TRY(db::CheckTextLength(table, "type", registration.type));
  TRY(db::CheckTextLength(table, "permission", registration.permission));
  const std::string_view named = TrimmedView(registration.connector_id);
  if (!db::CheckTextLength(table, "connector_id", named)) {
    return AppError(kErrNotFound, kUnknownConnector);
  }
  std::string config =
      std::move(std::exchange(registration.config, std::nullopt).value_or(json::EncodedObject()))
          .Take();
  Connector row{.connector_id = std::string(named),
                .version = 1,
                .name = std::move(registration.name),
                .type = std::move(registration.type),
                .protocol = model::ConnectorProtocol::kMcp,
                .description = std::move(registration.description),
                .permission = FirstNonEmpty({registration.permission, PermissionMode::kRead}),
                .data_scope = std::move(registration.data_scope),
                .review_policy = std::move(registration.review_policy),
                .status = ConnectorStatus::kActive};
  // A long configuration is sealed into a file of its own, and read from there as it is stored,
  // so that its credentials are held in the clear alone, by the instance.
  const size_t stored_size = EncryptedConfigSize(config);
  std::optional<Registry::WrittenConfig> written;
  if (stored_size > kWrittenConfig) {
    written = TRY(WriteConfig(config), "配置加密失败");
  } else {
    row.config = TRY(EncryptConfigMap(cipher_, config), "配置加密失败");
  }

  const std::lock_guard lock(changing_);
  if (row.connector_id.empty()) {
    row.connector_id = crypto::ShortId(fmt::format("{}-", provider), kIDSuffixLength);
  } else {
    row.version = TRY(HighestVersion(ctx, row.connector_id)) + 1;
  }
  // After a restart the provider is known only from the id.
  if (ProviderFromConnectorID(row.connector_id) != provider) {
    return AppErrorf(kErrValidation, "连接器 {} 的提供商不能改为 {}", row.connector_id, provider);
  }
  // The row keeps it encrypted, and the instance what it reads of it.
  const InstancePtr instance = TRY(
      Build(row.connector_id, TakeConfigMembers(std::move(config), factory_.Settings(provider))));
  row.tool_definitions = json::Encode(instance->Tools());
  // The row and its snapshot each keep the texts.
  const uint64_t kept =
      2 * (row.connector_id.size() + row.name.size() + row.type.size() +
           (written ? written->text.size : stored_size) + row.tool_definitions.size() +
           row.data_scope.size() + row.review_policy.size()) +
      row.protocol.size() + row.description.size();
  row.charged_project_id = llm::ChargedProjectID(ctx);
  TRY(rows_.KeepCharged(
      ctx, kept, [&] { return registry_.Register(ctx, row, instance, std::move(written)); }));
  webhooks_.Register(*instance);
  return row;
}

Result<int64_t> ConnectorAdmin::HighestVersion(const Context& ctx,
                                               const std::string& connector_id) const {
  const auto rows = db_.From<Connector>(ctx).Where("connector_id = ?", connector_id);
  if (!TRY(rows.Exists(), "查询连接器失败")) {
    return AppError(kErrNotFound, kUnknownConnector);
  }
  return TRY(rows.Aggregate<int64_t>("MAX(version)"), "查询连接器版本失败");
}

Result<Registry::WrittenConfig> ConnectorAdmin::WriteConfig(std::string_view config) const {
  std::shared_ptr<os::SpillFile> file = TRY(os::SpillFile::Create());
  // What the column stores, as a configuration held whole is given it.
  db::JsonbPieces stored([&](std::string_view piece) { return file->Append(piece); });
  TRY(EncryptConfigTo(cipher_, config, [&](std::string_view piece) { return stored.Add(piece); }));
  TRY(stored.Finish());
  const auto write = [file](const db::TextPieces::Sink& sink) -> Result<void> {
    for (int64_t offset = 0;;) {
      auto piece = file->ReadPiece(offset);
      if (!piece) return offset == 0 ? piece.error() : Result<void>();  // At the end.
      TRY(sink(*piece));
      offset += std::ssize(*piece);
    }
  };
  // The rate limit is no credential, and reads alike from the text in the clear.
  return Registry::WrittenConfig{
      .text = {.size = stored.size(),
               .write = std::make_shared<const db::TextPieces::Writer>(write)},
      .rate_limit = ReadRateLimit(config)};
}

Result<InstancePtr> ConnectorAdmin::Build(const std::string& connector_id, Json settings) const {
  return TRY(factory_.BuildInstance(ProviderFromConnectorID(connector_id), connector_id,
                                    std::move(settings)),
             "构建连接器实例失败");
}

Result<void> ConnectorAdmin::SetStatus(const Context& ctx, const std::string& connector_id,
                                       const std::string& status) {
  constexpr std::array kStatuses = {ConnectorStatus::kActive, ConnectorStatus::kInactive,
                                    ConnectorStatus::kError};
  const std::string_view trimmed = TrimmedView(status);
  if (!IsOneOf(trimmed, kStatuses)) {
    return AppErrorf(kErrValidation, "不支持的连接器状态 {}；当前支持：{}", Echoed(status),
                     Join(kStatuses, " / "));
  }
  const std::lock_guard lock(changing_);
  return registry_.SetStatus(ctx, connector_id, trimmed);
}

Result<CachedRow> ConnectorAdmin::UpdatePermission(const Context& ctx,
                                                   const std::string& connector_id,
                                                   PermissionChange change) {
  if (!IsOneOf(change.permission, {"", PermissionMode::kRead, PermissionMode::kWriteReview,
                                   PermissionMode::kWriteAuto})) {
    return AppError(kErrValidation, "无效的 permission");
  }
  // Every version of the connector takes the texts.
  const uint64_t texts = change.data_scope.size() + change.review_policy.size();
  db::Assignments changes;
  for (auto [column, value] :
       {std::pair{"permission", &change.permission}, std::pair{"data_scope", &change.data_scope},
        std::pair{"review_policy", &change.review_policy}}) {
    if (!value->empty()) changes.push_back({column, std::move(*value)});
  }
  if (changes.empty()) return Get(ctx, connector_id);

  const std::lock_guard lock(changing_);
  CachedRow row;
  const auto amend = [&]() -> Result<void> {
    row = TRY(registry_.Amend(ctx, connector_id, std::move(changes)));
    return {};
  };
  // A change of the permission alone keeps next to nothing, and narrows a connector even where the
  // room is full.
  if (texts == 0) {
    TRY(amend());
  } else {
    const auto versions =
        TRY(db_.From<Connector>(ctx).Where("connector_id = ?", connector_id).Count());
    // The versions keep the caller's texts now, and count among its project's.
    changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
    TRY(rows_.KeepCharged(ctx, static_cast<uint64_t>(versions) * texts, amend));
  }
  if (row != nullptr) return row;
  return AppError(kErrNotFound,
                  "权限配置未落库：connectors 无该 connector_id 行（内存实例与库已漂移）");
}

Result<Connector> ConnectorAdmin::Rollback(const Context& ctx, const std::string& connector_id,
                                           int64_t version) {
  const std::lock_guard lock(changing_);
  const ConnectorVersion target = TRY(FindSnapshot(ctx, connector_id, version));
  const InstancePtr instance = TRY(
      Build(connector_id,
            TRY(DecryptConfigMembers(cipher_, target.config_snapshot,
                                     factory_.Settings(ProviderFromConnectorID(connector_id))))));

  // The current row takes the snapshot's texts: what it grows by is weighed, and the row counts
  // among the caller's project's from then on. A rollback that grows nothing goes through even
  // where the room is full.
  const Connector current = TRY(CurrentRow(db_, ctx, connector_id));
  const uint64_t before =
      RolledBackTexts(current.name, current.type, current.tool_definitions, current.config);
  const uint64_t after =
      RolledBackTexts(target.name, target.type, target.tool_definitions, target.config_snapshot);
  db::Assignments charge;
  if (after > before) charge.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
  Connector row;
  const auto overwrite = [&]() -> Result<void> {
    row = TRY(db_.Transaction(ctx, [&](const db::Database& tx) -> Result<Connector> {
      Connector written = TRY(OverwriteCurrentRow(tx, ctx, target, charge));
      if (target.id != 0) TRY(MakeOnlyActiveSnapshot(tx, ctx, target));
      return written;
    }));
    return {};
  };
  TRY(after > before ? rows_.KeepCharged(ctx, after - before, overwrite) : overwrite());
  registry_.LoadInstance(row, instance);
  if (instance) webhooks_.Register(*instance);
  return row;
}

// A version without a snapshot is served by its own row; the result then has no id.
Result<ConnectorVersion> ConnectorAdmin::FindSnapshot(const Context& ctx,
                                                      const std::string& connector_id,
                                                      int64_t version) const {
  constexpr auto kThatVersion = "connector_id = ? AND version = ?";
  auto snapshot =
      db_.From<ConnectorVersion>(ctx).Where(kThatVersion, connector_id, version).First();
  if (snapshot) return snapshot;
  const Connector row =
      TRY_OR(db_.From<Connector>(ctx).Where(kThatVersion, connector_id, version).First(),
             Fail(kErrNotFound, error));
  return SnapshotOf(row);
}

Result<void> ConnectorAdmin::Kill(const Context& ctx, const std::string& connector_id) {
  const std::lock_guard lock(changing_);
  TRY(Get(ctx, connector_id));
  // Half a cut-off would come back to life at the next start.
  const Context to_the_end = ctx.Detached();
  TRY(registry_.Unregister(to_the_end, connector_id));
  const db::Assignments killed{{"status", ConnectorStatus::kError},
                               {"last_error", "kill-switch 紧急切断"}};
  if (TRY(registry_.Amend(to_the_end, connector_id, killed)) != nullptr) return {};
  return AppError(kErrNotFound, "kill-switch 终态未落库：connectors 影响 0 行");
}

}  // namespace loom::corvane::connector
