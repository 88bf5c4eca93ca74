/*
 * Rates pending events in timed passes and hands each rated one on. A pass reads the oldest
 * pending events, splits them by project, has ClassifyEvents rate each group, and stores every
 * rating together with an internal `event_classified` event, which is announced after the commit.
 * Events stay pending when the model cannot be reached, so a later pass takes them up again; those
 * whose answers prove useless are counted in unusable_answers_ and in the end ignored. That map
 * has no lock and relies on passes never overlapping.
 */
#include "corvane/event/classifier/event_agent.h"

#include <algorithm>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/event/event_row.h"

namespace loom::corvane::event {
namespace {

using model::Event, model::EventStatus;

constexpr int64_t kBatchSize = 10;
constexpr Duration kFlushInterval = 30s;
constexpr int kMaxUnusableAnswers = 3;
constexpr size_t kMaxTitleChars = 255;
constexpr size_t kMaxReasonChars = 500;

// In the order in which the projects first appear.
std::vector<std::vector<Event>> SplitByProject(const std::vector<Event>& events) {
  std::vector<std::vector<Event>> groups;
  std::map<std::string, size_t> places;
  for (const Event& event : events) {
    // groups.size() is the index that a new group is about to get, and try_emplace keeps the old
    // index for a known project. Events of projects A, B, A thus give two groups: the first and
    // third event, then the second. Ids are trimmed, so " A" joins "A".
    const auto [place, is_new] = places.try_emplace(Trim(event.project_id), groups.size());
    if (is_new) groups.emplace_back();
    groups[place->second].push_back(event);
  }
  return groups;
}

// A person may close an event while the model thinks about it.
db::Query<Event> StillPending(const Context& ctx, const db::Database& db, const Event& event) {
  return RowOf(ctx, db, event).Where("status = ?", EventStatus::kPending);
}

// The coordinator finds its way back to the rated event by `original_event_id` in the payload, so
// that key must match the one it decodes. The status is processing rather than pending because
// ProcessBatch picks events by pending and would otherwise rate this one as well.
Event ClassifiedEvent(const Event& original, const Classification& rating) {
  return {.source = kInternalSource,
          .event_type = kEventClassified,
          .title = CutChars("事件已分类: " + original.title, kMaxTitleChars),
          .content = rating.summary,
          .raw_payload = json::Encode({{"original_event_id", original.event_id},
                                       {"priority", rating.priority},
                                       {"score", rating.score}}),
          .priority = rating.priority,
          .project_id = original.project_id,
          .status = EventStatus::kProcessing};
}

}  // namespace

void EventAgent::Start() {
  tasks_.Every(clock_, kFlushInterval, [this](const Context& ctx) {
    // The context is detached so that the Cancel in Stop ends the timer but does not break off a
    // pass that is already paying for an answer.
    if (const auto pass = ProcessBatch(ctx.Detached()); !pass) {
      log::Error("event agent batch processing failed", {{"error", pass.error()}});
    }
  });
  log::Info("event agent started",
            {{"batch_size", kBatchSize}, {"flush_interval", FormatDuration(kFlushInterval)}});
}

void EventAgent::Stop() {
  // Cancel must come first, since Wait returns only when the repeating task has ended.
  tasks_.Cancel();
  tasks_.Wait();
  log::Info("event agent stopped");
}

// A group that fails is logged and left behind while the others go on, so success here does not
// mean that every event was rated. The content is read to 500 + 1 = 501 characters, hence at least
// 501 bytes when it is longer, so that the cut to 500 bytes still sees that something was left
// out. The id settles the order of events created at the same time.
Result<void> EventAgent::ProcessBatch(const Context& ctx) {
  // An event's content and payload are its sender's and may be long: a batch reads only what the
  // model is shown and the rows are told by, the content only as far as the model is shown it.
  const auto events =
      TRY(db_.From<Event>(ctx)
              .Where("status = ?", EventStatus::kPending)
              .Select(fmt::format("id, event_id, source, event_type, title, project_id, status, "
                                  "created_at, LEFT(content, {}) AS content",
                                  kClassifiedContentBytes + 1))
              .Order("created_at, id")
              .Limit(kBatchSize)
              .Find(),
          "fetch pending events");
  // Counts are kept only for events in the present batch, which holds the map to ten entries at
  // most. This runs before the early return, so an empty batch clears it.
  std::erase_if(unusable_answers_, [&](const auto& entry) {
    return std::ranges::find(events, entry.first, &Event::event_id) == events.end();
  });
  if (events.empty()) return {};

  log::Info("event agent: processing batch", {{"count", events.size()}});
  int classified = 0;
  for (const auto& group : SplitByProject(events)) classified += ProcessGroup(ctx, group);
  log::Info("event agent: batch processed", {{"total", events.size()}, {"success", classified}});
  return {};
}

int EventAgent::ProcessGroup(const Context& ctx, std::span<const Event> group) {
  const auto ratings = ClassifyEvents(ctx, llm_, group);
  if (!ratings) {
    const Error& error = ratings.error();
    log::Error("event agent: LLM classification failed, group skipped",
               {{"error", error}, {"group_size", group.size()}});
    // Only an answer that came and was of no use counts against the events. After any other
    // failure they stay pending at no penalty.
    if (error.Is(kErrUnreadableAnswer) || error.Is(kErrEmptyAnswer)) {
      for (const Event& event : group) CountUnusableAnswer(ctx, event, error);
    }
    return 0;
  }

  int classified = 0;
  for (const Event& event : group) {
    const auto rating = ratings->find(event.event_id);
    // The answer was readable but left this event out, so the event is ignored at once, without
    // the three tries that unusable answers get.
    if (rating == ratings->end()) {
      log::Warn("event agent: no classification result for event", {{"event_id", event.event_id}});
      MarkIgnored(ctx, event, "classification missing, dead-lettered");
    } else if (Apply(ctx, event, rating->second)) {
      ++classified;
    }
  }
  return classified;
}

bool EventAgent::Apply(const Context& ctx, const Event& event, const Classification& rating) {
  const auto updated = UpdateEventClassification(ctx, event, rating);
  if (!updated) {
    log::Error("event agent: update event failed",
               {{"error", updated.error()}, {"event_id", event.event_id}});
    // A store that still answers has refused the values; an outage is not the answer's fault.
    if (StillPending(ctx, db_, event).Exists().value_or(false)) {
      CountUnusableAnswer(ctx, event, updated.error());
    }
    return false;
  }
  log::Info("event agent: event classified", {{"event_id", event.event_id},
                                              {"priority", rating.priority},
                                              {"score", rating.score},
                                              {"estimated_value", rating.estimated_value}});
  return true;
}

// Both rows or neither: nothing would ever dispatch a rated event that lacks its internal event.
Result<void> EventAgent::UpdateEventClassification(const Context& ctx, const Event& event,
                                                   const Classification& rating) {
  Event classified = ClassifiedEvent(event, rating);
  const auto store = [&](const db::Database& tx) -> Result<void> {
    const int64_t rows =
        TRY(StillPending(ctx, tx, event)
                .Update({{"priority", rating.priority},
                         {"score", rating.score},
                         {"estimated_value", rating.estimated_value},
                         {"strategy_tag", rating.strategy_tag},
                         {"status", EventStatus::kProcessing},
                         {"process_result", json::Encode({{"summary", rating.summary}})}}));
    // No row means that the event is no longer pending. The error rolls the transaction back, so
    // no internal event is stored for it.
    if (rows == 0) {
      return Errorf("无可更新行（项目归属 {} 不匹配或事件已消失）", Quote(event.project_id));
    }
    TRY(EventBus::Store(ctx, tx, classified));
    return {};
  };
  TRY(db_.Transaction(ctx, store), "update event {}", event.event_id);
  // Announced only after the commit, because the subscriber loads the original event from the
  // store and must not act on a rating that could still be rolled back.
  bus_.Announce(classified);
  return {};
}

void EventAgent::CountUnusableAnswer(const Context& ctx, const Event& event, const Error& why) {
  // A new entry starts at 0, so the first two useless answers give 1 and 2 and return, and the
  // third reaches 3 and closes the event. Should closing it fail, the count goes on to 4 and the
  // next useless answer tries again.
  if (++unusable_answers_[event.event_id] < kMaxUnusableAnswers) return;
  const std::string reason =
      fmt::format("classification unusable {} times, dead-lettered: {}", kMaxUnusableAnswers, why);
  // An unreadable answer is quoted whole in its error, hence the cut before it is stored.
  MarkIgnored(ctx, event, MarkUnstorable(CutChars(reason, kMaxReasonChars, "...")));
}

// Goes through StillPending so as not to overwrite the status of an event that someone closed
// meanwhile. A failure is only logged: the event stays pending and can be rated again.
void EventAgent::MarkIgnored(const Context& ctx, const Event& event, std::string_view reason) {
  const auto marked = StillPending(ctx, db_, event)
                          .Update({{"status", EventStatus::kIgnored}, {"process_result", reason}});
  if (!marked) {
    log::Error("event agent: mark ignored failed",
               {{"error", marked.error()}, {"event_id", event.event_id}});
  }
}

}  // namespace loom::corvane::event
