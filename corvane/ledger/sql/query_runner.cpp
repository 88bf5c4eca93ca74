#include "corvane/ledger/sql/query_runner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/core/clock.h"
#include "base/core/duration.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/ledger/sql/isolation.h"
#include "corvane/ledger/sql/safety_check.h"

namespace loom::corvane::ledger {
namespace {

using std::chrono::milliseconds;

// The most that PostgreSQL's statement_timeout takes.
constexpr int64_t kMaxTimeoutMillis = INT32_MAX;

Result<std::string> Confine(std::string_view sql, uint64_t project_id) {
  return FenceScopedTable(TRY(InjectProjectID(sql, project_id)), project_id);
}

// A transaction whose session guards could not be set has failed, and refuses the query too.
void SetSessionGuards(const Context& ctx, const db::Database& tx, Duration timeout) {
  const int64_t millis = std::clamp<int64_t>(timeout / milliseconds(1), 1, kMaxTimeoutMillis);
  for (const std::string& guard : {fmt::format("SET LOCAL statement_timeout = {}", millis),
                                   std::string("SET LOCAL transaction_read_only = on")}) {
    log::WarnIfFailed(tx.Exec(ctx, guard),
                      "AI SQL 会话护栏设置失败（PG statement_timeout/read_only）");
  }
}

// What the server's refusal of a row too large to keep says.
constexpr std::string_view kRowTooLarge = "guarded answer row beyond its bound";

// The statement with its rows as they are, except that the server refuses, before it sends it, a
// row that could not be kept. The row's text as a record is at least its cells and at most twice
// them with three bytes for each of at most 1664 columns, so no row that fits the bound is refused,
// and none that arrives is much more than twice the bound. The statement always has its LIMIT,
// which keeps the planner from testing rows that it would not have answered.
std::string WithRowsBounded(std::string_view sql) {
  constexpr size_t kMaxRecordBytes = 2 * kMaxAnswerBytes + 8192;
  return fmt::format(
      "SELECT answer.* FROM ({0}) answer WHERE CASE WHEN octet_length((answer.*)::text) <= {1} "
      "THEN true ELSE ('{2}: ' || octet_length((answer.*)::text))::int IS NULL END",
      sql, kMaxRecordBytes, kRowTooLarge);
}

// Through a cursor, the server sends no more rows whatever the statement's LIMIT works out to.
Result<db::Rows> FetchFirstRows(const Context& ctx, const db::Database& tx, std::string_view sql) {
  TRY(tx.Exec(ctx, fmt::format("DECLARE answer NO SCROLL CURSOR FOR {}", WithRowsBounded(sql))),
      "execute sql");
  auto rows = tx.Fetch(ctx, db::Expr(fmt::format("FETCH {} FROM answer", kMaxQueryRows)),
                       {.max_rows = kMaxQueryRows, .max_bytes = kMaxAnswerBytes});
  if (!rows && rows.error().text().contains(kRowTooLarge)) return Error(db::kErrAnswerTooLarge);
  return TRY(std::move(rows), "read rows");
}

// A suffixed name never takes the name of another column.
std::vector<std::string> DistinctNames(const std::vector<db::ResultColumn>& columns) {
  std::vector<std::string> given;
  for (const auto& column : columns) given.push_back(column.name);
  std::vector<std::string> names;
  for (const std::string& own : given) {
    std::string name = own;
    for (int n = 2; IsOneOf(name, names) || (name != own && IsOneOf(name, given)); ++n) {
      name = fmt::format("{}_{}", own, n);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// What JSON has no form for, such as NaN or an infinite date, stays text.
Json ToJson(db::Cell cell, db::ColumnKind kind) {
  using enum db::ColumnKind;
  if (!cell) return nullptr;
  if (kind == kInteger || kind == kReal || kind == kDecimal) {
    if (Json number = Json::ParseOrNull(*cell); number.IsNumber()) return number;
  }
  if (bool flag = false; kind == kBoolean && db::ReadCell(cell, flag)) return flag;
  if (Time time; kind == kTime && db::ReadCell(cell, time)) return time;
  return *cell;
}

std::vector<Json> ToObjects(const db::Rows& rows) {
  const std::vector<std::string> names = DistinctNames(rows.columns());
  std::vector<Json> objects;
  for (size_t row = 0; row < rows.size(); ++row) {
    std::vector<Json::Member> members;
    for (size_t column = 0; column < names.size(); ++column) {
      members.push_back({names[column], ToJson(rows.At(row, column), rows.columns()[column].kind)});
    }
    objects.push_back(Json::FromMembers(std::move(members)));
  }
  return objects;
}

}  // namespace

Duration ResolveAISQLTimeout(Duration configured, std::string_view variable_text) {
  const std::string text = Trim(variable_text);
  if (text.empty()) return configured > Duration::zero() ? configured : kDefaultAISQLTimeout;
  if (const int64_t millis = ParseInt(text).value_or(0); millis > 0) {
    return milliseconds(std::min(millis, kMaxTimeoutMillis));
  }
  log::Warn("AI SQL 超时配置无效，使用缺省值", {{"env", kAISQLTimeoutVariable}, {"value", text}});
  return kDefaultAISQLTimeout;
}

Result<std::vector<Json>> QueryRunner::ExecuteSQL(const Context& ctx, uint64_t project_id,
                                                  std::string_view sql) const {
  const SafetyResult check = CheckSQL(sql);
  if (!check.ok) return AppErrorf(kErrValidation, "SQL 安全校验失败: {}", Join(check.errors, "; "));
  const std::string confined =
      TRY_OR(Confine(check.sanitized_sql, project_id), AppError(kErrValidation, error.text()));

  const Time deadline = SystemClock().Now() + timeout_;
  const auto rows = FetchReadOnly(ctx.WithTimeout(timeout_), confined);
  if (rows) return ToObjects(*rows);
  if (rows.error().Is(db::kErrAnswerTooLarge)) {
    return AppErrorf(kErrValidation,
                     "查询结果超过 {} MiB 上限，已停止读取；请缩小查询范围（少选列、截短长文本、"
                     "加筛选条件或减小 LIMIT）后重试",
                     kMaxAnswerBytes >> 20);
  }
  // The server's own timer may be the first to fire.
  if (rows.error().Is(ErrorKind::kDeadline) || SystemClock().Now() >= deadline) {
    return AppErrorf(kErrValidation, "SQL 执行超过 {} 已中断，请缩小时间范围或减少聚合维度",
                     FormatDuration(timeout_));
  }
  if (ctx.Done()) return AppError(kErrValidation, "SQL 执行已被调用方取消");
  return rows.error();
}

Result<db::Rows> QueryRunner::FetchReadOnly(const Context& ctx, std::string_view sql) const {
  std::optional<Result<db::Rows>> rows;
  const auto ended = db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    SetSessionGuards(ctx, tx, timeout_);
    rows = FetchFirstRows(ctx, tx, sql);
    return Error("a guarded query is never committed");
  });
  if (!rows) return ended.error().Wrap("begin ai sql tx");
  return std::move(*rows);
}

}  // namespace loom::corvane::ledger
