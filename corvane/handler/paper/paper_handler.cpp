/*
 * Serves one project's paper positions, orders and summary over HTTP, and cancels single orders. A
 * handler first takes the project from the verified identity through ReadProject, then checks its
 * own parameters, and only then opens a paper::Book or calls the paper functions with that project
 * number. Each step is wrapped in TRY or returns an error itself, so a request that fails a check
 * never reaches the ledger. Successful answers leave through VirtualOk. The handlers share no
 * state but the database handle.
 */
#include "corvane/handler/paper/paper_handler.h"

#include <array>

#include "base/core/text.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/ledger/paper/book.h"
#include "corvane/ledger/paper/orders.h"

namespace loom::corvane::handler {
namespace {

using Status = model::PaperOrderStatus;

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;
constexpr size_t kMaxUidBytes = 64;
// Serves both as the filter check in PaperOrders and as the list printed in its error text, so a
// status added here is accepted and advertised at once.
constexpr std::array kOrderStatuses = {
    Status::kPendingReview, Status::kApproved, Status::kRejected, Status::kRejectedByRule,
    Status::kFilled,        Status::kExpired,  Status::kCancelled};

// Once ReadWindow has returned it, limit lies in 1..200 and offset is not negative.
struct Window {
  int64_t limit = 0;
  int64_t offset = 0;
};

// One row of the grouped query in CountByStatus; the field names match the selected column and its
// alias.
struct StatusCount {
  std::string status;
  int64_t count = 0;
};
JSON_FIELDS(StatusCount, status, count);

// The verified identity alone decides the project. A project_id in the query can only agree with
// it: the two are compared as text, so with 7 verified, "8" is refused, and so is "07".
Result<uint64_t> ReadProject(const Request& request) {
  const std::string verified = VerifiedProjectID(request);
  if (verified.empty()) {
    return AppError(
        kErrUnauthorized,
        "模拟盘数据需要服务端项目归属（HMACAuth 未注入 project_id）⇒ 未绑定项目归属，拒读");
  }
  if (const auto named = Trim(request.Query("project_id")); !named.empty() && named != verified) {
    return AppErrorf(
        kErrForbidden,
        "禁止跨项目操作：请求自报 project_id={}，当前身份绑定项目 {} ⇒ 模拟盘数据只按服务端归属返回",
        named, verified);
  }
  // Text that is no number becomes 0 and falls through to the refusal, so a caller of this
  // function never receives project 0.
  if (const uint64_t project = ParseUint(verified).value_or(0); project > 0) return project;
  return AppErrorf(kErrUnauthorized,
                   "服务端项目归属不可解析（project_id={}）⇒ 未绑定项目归属，拒读", verified);
}

// Missing values give 50 and 0. Text that does not parse becomes -1, which the range checks below
// refuse, so "ten" and "-1" end in the same error. Values are refused, not clamped: 200 passes,
// 201 does not.
Result<Window> ReadWindow(const Request& request) {
  const std::string limit = Trim(request.Query("limit"));
  const std::string offset = Trim(request.Query("offset"));
  const Window window{limit.empty() ? kDefaultLimit : ParseInt(limit).value_or(-1),
                      offset.empty() ? 0 : ParseInt(offset).value_or(-1)};
  // The answer's code is kErrInvalidRequest; kErrValidation appears only inside the text, as in
  // "1000 [1001] limit ...".
  if (window.limit < 1 || window.limit > kMaxLimit) {
    return AppErrorf(kErrInvalidRequest, "[{}] limit 需为 1..{} 的整数，收到 {}", kErrValidation,
                     kMaxLimit, limit);
  }
  if (window.offset < 0) {
    return AppErrorf(kErrInvalidRequest, "[{}] offset 需为非负整数，收到 {}", kErrValidation,
                     offset);
  }
  return window;
}

// Every answer says that no real money is involved.
Reply VirtualOk(uint64_t project, Json data) {
  return Ok(data.Merge({{"project_id", project},
                        {"virtual_only", true},
                        {"touches_real_ledger", false},
                        {"project_id_is_derived", true}}));
}

// Counts the whole book, whatever filter or page the caller asked for. A status without orders is
// absent from the object rather than 0.
Result<Json> CountByStatus(const paper::Book& book) {
  const auto grouped = book.Orders().Select("status, COUNT(*) AS count").Group("status");
  Json counts = Json::Object();
  for (const auto& [status, count] : TRY(grouped.Scan<StatusCount>())) counts.Set(status, count);
  return counts;
}

}  // namespace

void PaperHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/ledger/paper", this);
  routes.Get("/positions", &PaperHandler::PaperPositions);
  routes.Get("/orders", &PaperHandler::PaperOrders);
  routes.Get("/summary", &PaperHandler::PaperSummary);
  // The only route here that changes anything. The name after the colon must stay the one that
  // PaperCancelOrder reads.
  routes.Post("/orders/:order_uid/cancel", &PaperHandler::PaperCancelOrder);
}

Result<Reply> PaperHandler::PaperPositions(Request& request) {
  const uint64_t project = TRY(ReadProject(request));
  // A missing or blank status means open. It is checked before the window, so status=x&limit=0 is
  // answered for the status.
  const auto status =
      FirstNonEmpty({Trim(request.Query("status")), model::PaperPositionStatus::kOpen});
  if (!paper::IsPositionFilter(status)) {
    return AppErrorf(kErrValidation, "status 只支持 open/closed/all，收到 {}", status);
  }
  const auto [limit, offset] = TRY(ReadWindow(request));

  const paper::Book book(request.context(), db_, project);
  // The id settles the order of rows with the same updated_at; without it they could repeat or go
  // missing between pages.
  const auto page =
      book.Positions(status).Order("updated_at DESC, id DESC").Limit(limit).Offset(offset);
  std::vector<paper::PaperPositionView> views;
  // Both sums cover the listed page only, not all positions that match the filter.
  double market_value = 0;
  double unrealized = 0;
  for (const auto& position : TRY(page.Find())) {
    const auto& view = views.emplace_back(paper::PaperPositionView::Of(position));
    // Rounding after each addition keeps binary fractions from piling up over a long page.
    market_value = paper::Round4(market_value + view.market_value);
    unrealized = paper::Round4(unrealized + view.unrealized_pnl);
  }
  // Counted apart from filter and page: status=all may list two positions while total_open is 1.
  const int64_t total_open = TRY(book.OpenPositions().Count());
  return VirtualOk(project, {{"status_filter", status},
                             {"positions", views},
                             {"count", views.size()},
                             {"total_open", total_open},
                             {"limit", limit},
                             {"offset", offset},
                             {"market_value_sum", market_value},
                             {"unrealized_pnl_sum", unrealized}});
}

Result<Reply> PaperHandler::PaperOrders(Request& request) {
  const uint64_t project = TRY(ReadProject(request));
  // Here the window comes before the status, so a request wrong in both is answered for the
  // window.
  const auto [limit, offset] = TRY(ReadWindow(request));
  const std::string status = Trim(request.Query("status"));
  if (!status.empty() && !IsOneOf(status, kOrderStatuses)) {
    return AppErrorf(kErrValidation, "status 不在模拟盘状态谱内（{}），收到 {}",
                     Join(kOrderStatuses, "/"), status);
  }

  const paper::Book book(request.context(), db_, project);
  const auto matching = book.Orders()
                            .WhereIfSet("status = ?", status)
                            .WhereIfSet("order_uid = ?", Trim(request.Query("order_uid")));
  const auto orders = TRY(matching.Order("id DESC").Limit(limit).Offset(offset).Find());
  // Built from the book and not from matching, so a caller who filters by filled still sees how
  // many orders are pending.
  const Json counts = TRY(CountByStatus(book));
  return VirtualOk(project, {{"orders", orders},
                             {"count", orders.size()},
                             {"status_counts", counts},
                             {"limit", limit},
                             {"offset", offset}});
}

Result<Reply> PaperHandler::PaperSummary(Request& request) {
  const uint64_t project = TRY(ReadProject(request));
  const auto summary = TRY(paper::GetPaperSummary(request.context(), db_, project));
  return VirtualOk(project, {{"summary", summary}});
}

Result<Reply> PaperHandler::PaperCancelOrder(Request& request) {
  const uint64_t project = TRY(ReadProject(request));
  const std::string uid = Trim(request.Param("order_uid"));
  // Checked before the database is asked; 64 bytes pass and 65 do not.
  if (uid.empty() || uid.size() > kMaxUidBytes) {
    return AppError(kErrValidation, "order_uid 需为 1..64 字符");
  }
  const auto order = TRY(paper::CancelPaperOrder(request.context(), db_, project, uid));
  return VirtualOk(project,
                   {{"order", order},
                    {"cancelled_by", FirstNonEmpty({Trim(RequestOperator(request)), "unknown"})},
                    {"review_node_id", order.review_node_id},
                    {"node_status_synced", false}});
}

}  // namespace loom::corvane::handler
