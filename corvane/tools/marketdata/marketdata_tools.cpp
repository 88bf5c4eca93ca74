#include "corvane/tools/marketdata/marketdata_tools.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/connector/market/poller/market_poller.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/marketdata/candidate_event.h"

namespace loom::corvane::tools {
namespace {

namespace market = connector::market;
using llm::Param, llm::Schema;

constexpr int64_t kMaxPollLimit = 200;
constexpr int64_t kAdvertisedPollLimit = 25;
constexpr int64_t kMaxEventsPerCall = 10;

// Publishes the events of one batch and counts what became of them.
struct Tally {
  // Whether the event is stored, now or from before.
  Result<void> Publish(const Context& ctx, event::EventPublisher& bus, model::Event& event) {
    TRY(bus.Publish(ctx, event), "publish");
    ++(event.id != 0 ? inserted : duplicates);
    return {};
  }

  int64_t inserted = 0;
  int64_t duplicates = 0;
};

// Why elements of a batch were left out, each with its position.
class Refusals {
 public:
  void Add(size_t index, const Error& why) { texts_.push_back(fmt::format("{}: {}", index, why)); }
  const std::vector<std::string>& texts() const { return texts_; }
  Json OrNull() const { return texts_.empty() ? Json() : Json(texts_); }

 private:
  std::vector<std::string> texts_;
};

Json PublishPollEvents(const Context& ctx, event::EventPublisher& bus,
                       const std::string& project_id, const std::vector<market::PollEvent>& found) {
  Tally tally;
  Refusals failures;
  for (size_t i = 0; i < found.size(); ++i) {
    const auto& [type, id, title, content, priority, raw] = found[i];
    auto event = BuildMarketEvent(ctx, project_id, {type, id, title, content, priority, raw});
    if (!event) {
      failures.Add(i, event.error());
      log::Error("marketdata: 轮询产出的事件不合法，已跳过（不静默：这条 log 与回包同时存在）",
                 {{"error", event.error()}, {"project_id", project_id}});
    } else if (const auto published = tally.Publish(ctx, bus, *event); !published) {
      failures.Add(i, published.error());
      log::Error("marketdata: 事件入库失败（游标仍按整轮降级处理）",
                 {{"error", published.error()}, {"project_id", project_id}, {"event_type", type}});
    }
  }
  Json result{
      {"candidates", found.size()}, {"inserted", tally.inserted}, {"duplicates", tally.duplicates}};
  if (!failures.texts().empty()) result.Set("publish_failures", failures.texts());
  return result;
}

Result<std::span<const Json>> ReadBatch(const Json& arguments) {
  const Json* events = arguments.Find("events");
  if (events == nullptr) return Error("events 必填（数组）");
  if (!events->IsArray()) return Error("events 必须是数组");
  if (events->empty()) return Error("events 为空数组（无事可做，别占派单队列）");
  if (std::ssize(*events) > kMaxEventsPerCall) {
    return Errorf("单次最多 {} 条，本次 {} 条 ⇒ 全部拒绝（不分批悄悄塞进去）", kMaxEventsPerCall,
                  events->size());
  }
  return events->items();
}

Result<model::Event> ReadEvent(const Context& ctx, const std::string& project_id,
                               const Json& item) {
  if (!item.IsObject()) return Error("数组元素不是对象");
  return BuildMarketEvent(ctx, project_id, TRY(json::Decode<CandidateEvent>(item)));
}

Json EmitSchema() {
  const Json event = Schema({
      Param::String("event_type", "白名单见工具说明").Required(),
      Param::String("source_event_id", "外部稳定 ID（去重键），≤128 字符").Required(),
      Param::String("title", "标题，≤240 字符").Required(),
      Param::String("content", "正文（含可复核的事实与出处）"),
      Param::String("priority", "urgent/important/normal/low，默认 normal"),
      Param::Object("payload", "结构化原始事实（进 events.raw_payload）"),
  });
  return Schema({Param::Array("events", "候选事件数组", event).Required()});
}

}  // namespace

Result<Json> MarketDataService::Poll(const Context& ctx, const std::string& project_id,
                                     const Json& arguments) {
  const uint64_t project = TRY(ParseProjectUint(project_id));
  const int64_t limit = arguments["limit"].LenientInt().value_or(0);
  if (limit < 0 || limit > kMaxPollLimit)
    return Errorf("limit={} 越界（0-{}）", limit, kMaxPollLimit);
  const auto poller = TRY(market::MarketPoller::ByProvider(db_, registry_));
  const auto outcome = TRY(poller.PollOnce(ctx, {.project_id = project, .limit = limit}));

  Json result = outcome.report;
  result.Set("project_id", project_id);
  result.Erase("seen");
  result.Erase("events_emitted");
  if (outcome.report.due) {
    // The poller now holds these facts as reported, so a cancelled run must not drop them.
    result.Merge(PublishPollEvents(ctx.Detached(), bus_, project_id, outcome.events));
  }
  return result;
}

Result<Json> MarketDataService::Emit(const Context& ctx, const std::string& project_id,
                                     const Json& arguments) {
  const auto batch = TRY(ReadBatch(arguments));
  const int64_t used = TRY(budget_.Reserve(EmitRoundKey(ctx, db_.Now()), std::ssize(batch)));

  Tally tally;
  Refusals rejected;
  Refusals failures;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (auto event = ReadEvent(ctx, project_id, batch[i]); !event) {
      rejected.Add(i, event.error());
    } else if (const auto published = tally.Publish(ctx, bus_, *event); !published) {
      failures.Add(i, published.error());
    }
  }
  if (tally.inserted == 0 && !rejected.texts().empty()) {
    return Errorf("本批 {} 条全部被拒：{}", batch.size(), Join(rejected.texts(), " | "));
  }
  return Json{{"project_id", project_id},
              {"requested", batch.size()},
              {"inserted", tally.inserted},
              {"duplicates", tally.duplicates},
              {"rejected", rejected.OrNull()},
              {"failures", failures.OrNull()},
              {"round_used", used},
              {"round_limit", EmitBudget::kRoundLimit}};
}

void RegisterMarketdataTools(llm::ToolRegistry& tools, MarketDataService& service) {
  const auto add = [&](const char* name, auto method, std::string description, Json schema) {
    tools.Register(
        name, std::move(description), std::move(schema),
        [&service, name, method](const Context& ctx, std::string_view text) -> Result<std::string> {
          const Json arguments = TRY(ParseAutoOpsArgs(text), "{}: 参数解析失败", name);
          const std::string project_id = TRY(ScopedProjectID(ctx, arguments));
          return TRY((service.*method)(ctx, project_id, arguments), "{}", name).Sorted().Encode();
        });
  };
  add("marketdata_poll", &MarketDataService::Poll,
      "跑一轮 Polymarket 只读行情轮询（发现新市场 / 结算落地 / 价格显著移动），并把结果注入项目事件队列。游标、关注列表、去重与出网预算都在服务端管理，未到轮询窗口时本轮不产事件（会明确回 reason）。本工具只读外部行情、只写内部事件，不含任何下单能力。",
      Schema({Param::Integer(
          "limit",
          fmt::format(
              "本轮 discovery 单页条数，1-{}，默认 {}（服务端还会按连接器 MaxItems 再夹一次）",
              kMaxPollLimit, kAdvertisedPollLimit))}));
  add("marketdata_emit_events", &MarketDataService::Emit,
      fmt::format(
          "把一批候选事件注入当前项目的事件队列（行情/信号类事件的唯一写入口）。event_type 只允许 market.new / market.resolve / price.move / x.post / news.flash / signal.conflict；source 由服务端按 event_type 强制赋值（不接受入参）；source_event_id 必须是外部稳定 ID（如 condition_id:new、token_id:时间桶、tweet_id），否则幂等屏障失效 ⇒ 直接拒；服务端会自动为它加 <本项目_id>: 前缀（自带别的项目号前缀会被拒）。单次 ≤{} 条、单轮 ≤{} 条。",
          kMaxEventsPerCall, EmitBudget::kRoundLimit),
      EmitSchema());
  log::Info("marketdata: 行情事件工具已注册（FIX-020 M2a）", {{"tools", 2}});
}

}  // namespace loom::corvane::tools
