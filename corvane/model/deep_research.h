#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The steps of a research task, in order. An error, a cancellation or a restart fails it.
struct ResearchStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kDecomposing = "decomposing";
  static constexpr auto kResearching = "researching";
  static constexpr auto kSummarizing = "summarizing";
  static constexpr auto kDone = "done";
  static constexpr auto kFailed = "failed";
};

// A topic that is split into sub-questions, researched and written up.
struct DeepResearchTask {
  uint64_t id = 0;
  std::string task_id;
  std::string project_id;
  std::string company_id;
  std::string topic;
  std::string sub_questions;  // JSON list.
  uint64_t report_id = 0;     // An AIReport; 0 until it is written.
  std::string report_type;
  std::string kb_ids;  // JSON list of knowledge-base ids searched.
  bool use_rag = false;
  bool use_web_search = false;
  int64_t depth = 0;
  std::string status;    // A ResearchStatus.
  int64_t progress = 0;  // In percent.
  int64_t done_count = 0;
  int64_t total_count = 0;
  int64_t sources_count = 0;
  std::string auto_ops_task_id;
  std::string error_msg;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<DeepResearchTask>& Table();
};

// A web result, or a chunk of a knowledge base.
struct ResearchSourceType {
  static constexpr auto kWeb = "web";
  static constexpr auto kRag = "rag";
};

// A source found for one sub-question of a research task.
struct DeepResearchSource {
  uint64_t id = 0;
  std::string task_id;
  int64_t sub_no = 0;
  std::string source_type;  // A ResearchSourceType.
  std::string title;
  std::string url;
  std::string doc_name;
  std::string kb_id;
  std::string chunk_id;
  std::string snippet;
  double score = 0;
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<DeepResearchSource>& Table();
};

}  // namespace loom::corvane::model
