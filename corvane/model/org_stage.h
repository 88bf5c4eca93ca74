#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/time.h"
#include "base/db/table.h"
#include "base/json/fields.h"

namespace loom::corvane::model {

// How near a project is to its next stage.
struct StageMaturity {
  static constexpr auto kNotReached = "not_reached";
  static constexpr auto kApproaching = "approaching";
  static constexpr auto kReached = "reached";
};

// The growth stages, in order.
struct StageID {
  static constexpr auto kStartup = "startup";
  static constexpr auto kGrowth = "growth";
  static constexpr auto kScale = "scale";
  static constexpr auto kMaturity = "maturity";
};

// One measurement behind a judgement.
struct EvidenceItem {
  std::string metric;
  double value = 0;
  double threshold = 0;
  bool hit = false;        // The threshold was reached.
  bool available = false;  // The metric could be measured.
};
JSON_FIELDS(EvidenceItem, metric, value, threshold, hit, available);

// A project's stage as last judged, kept under the key "org_stage" of ProjectConfig::config.
struct OrgStageState {
  std::string stage_id;  // A StageID.
  std::string maturity;  // A StageMaturity.
  std::string reason;
  std::vector<EvidenceItem> evidence;
  Time detected_at;
};
JSON_FIELDS(OrgStageState, stage_id, maturity, reason, evidence, detected_at);

// The definition of a growth stage.
struct OrgStage {
  uint64_t id = 0;
  std::string stage_id;  // A StageID.
  std::string name;
  int64_t order = 0;
  std::string org_form;
  double est_monthly_cost_low = 0;   // In yuan.
  double est_monthly_cost_high = 0;  // In yuan.
  std::string optimize_freq;
  std::string budget_strategy;
  std::string recommend_roles;           // JSON list.
  std::string recommended_capabilities;  // JSON list.
  std::string upgrade_rules;             // JSON.
  std::string description;
  bool is_active = false;
  Time created_at;

  static const db::Table<OrgStage>& Table();
};

// A node of a project's organisation chart.
struct OrgChartNode {
  uint64_t id = 0;
  std::string project_id;
  std::string node_type;
  std::string role_key;
  std::string agent_id;
  std::optional<uint64_t> parent_id;  // Absent for the root.
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<OrgChartNode>& Table();
};

// A capability that an organisation can gain, with the metric that calls for it.
struct CapabilityCatalog {
  uint64_t id = 0;
  std::string capability_id;
  std::string name;
  std::string stage_tag;  // A StageID.
  bool default_enabled = false;
  std::string trigger_metric;
  std::string trigger_op;
  double trigger_value = 0;
  std::string trigger_rule;  // JSON object.
  std::string description;
  bool is_active = false;
  Time created_at;

  static const db::Table<CapabilityCatalog>& Table();
};

// A dial by which a project's organisation is regulated.
struct AgentRegulation {
  uint64_t id = 0;
  std::string project_id;
  std::string dimension;
  std::string source_engine;
  std::string stage_preset;  // JSON.
  std::string convert_rule;  // JSON.
  std::string override;      // JSON.
  double min_val = 0;
  double max_val = 0;
  double step = 0;
  bool mandatory = false;
  Time created_at;

  static const db::Table<AgentRegulation>& Table();
};

// An automated decision with its inputs and the rules that matched.
struct DecisionTrace {
  uint64_t id = 0;
  std::string project_id;
  std::string trace_id;
  std::string entity_type;  // Kind of entity decided on (for example "org_stage").
  std::string entity_id;
  std::string input_snapshot;  // JSON.
  std::string rules_hit;       // JSON.
  std::string llm_reasoning;
  Time created_at;

  static const db::Table<DecisionTrace>& Table();
};

}  // namespace loom::corvane::model
