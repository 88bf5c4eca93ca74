#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/connector/instance.h"
#include "corvane/connector/market/poller/poll_event.h"
#include "corvane/connector/market/poller/poll_state.h"

namespace loom::corvane::connector::market {

struct PollReport {
  uint64_t project_id = 0;
  bool due = false;
  std::string reason;  // Why the round did not run, or that it was degraded.
  std::string next_allowed_at;
  int64_t discovery_calls = 0;  // The three kinds of call count only usable answers.
  int64_t price_calls = 0;
  bool resolution_call = false;
  int64_t seen = 0;  // Events of the catalogue, new or not.
  int64_t new_events = 0;
  int64_t watch_added = 0;
  int64_t watch_total = 0;
  int64_t watch_skipped = 0;
  int64_t price_skipped = 0;
  std::vector<std::string> skipped_notes;
  int64_t events_emitted = 0;
  std::string cursor_before;
  std::string cursor_after;
  std::vector<std::string> degraded;  // The calls that the registry refused.
};
JSON_FIELDS(PollReport, project_id, due, OMIT_EMPTY(reason, next_allowed_at), discovery_calls,
            price_calls, resolution_call, seen, new_events, watch_added, watch_total, watch_skipped,
            price_skipped, OMIT_EMPTY(skipped_notes), events_emitted, cursor_before, cursor_after,
            OMIT_EMPTY(degraded));

struct PollOutcome {
  std::vector<PollEvent> events;
  PollReport report;
};

// One look at the market: new markets, then the resolutions and prices of the watched ones. It
// works in memory, so a round that fails leaves nothing behind.
class PollRound {
 public:
  using Caller = std::function<Result<ExecuteResult>(std::string_view tool, Json params)>;

  struct Plan {
    uint64_t project_id = 0;
    Time now;
    int64_t page_size = 0;
    double price_move_threshold = 0;
  };

  // `Run` brings `state` up to date.
  PollRound(Plan plan, Caller caller, PollState& state);

  Result<PollOutcome> Run() &&;

 private:
  Result<ExecuteResult> Call(std::string_view tool, Json params);
  // Whether the fact is new; from now on it is not.
  bool Learn(const std::string& fact) { return facts_.insert(fact).second; }

  Result<void> Discover();
  void Absorb(const CatalogEvent& event);
  void Watch(const CatalogEvent& event, const std::string& event_key, const Market& market);
  std::vector<std::string> WatchedConditions();
  Result<void> CheckResolutions();
  void ProbePrices();
  Result<double> Probe(const WatchItem& item);
  void NotePrice(const WatchItem& item, double price);
  void Conclude();

  const Plan plan_;
  const Caller caller_;
  PollState& state_;
  std::set<std::string> facts_;
  int64_t calls_ = 0;
  std::vector<PollEvent> events_;
  PollReport report_;
};

}  // namespace loom::corvane::connector::market
