#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/row_room.h"
#include "corvane/evo/project.h"
#include "corvane/llm/router.h"

namespace loom::corvane::evo {

struct RegulationView {
  std::string dimension;
  double value = 0;
  double min_val = 0;
  double max_val = 0;
  double step = 1;
  bool mandatory = false;  // A safety floor, which cannot be switched off.
  bool read_only = false;
  std::string source_engine;
  Names options;  // The labels of the values 0, 1 and so on.
};
JSON_FIELDS(RegulationView, dimension, value, min_val, max_val, step, mandatory, read_only,
            source_engine, OMIT_EMPTY(options));

// The dials by which a person steers the organisation. Thread-safe.
class Regulations {
 public:
  explicit Regulations(const llm::Router& router);

  // A row of `agent_regulations` changes how its dial is shown, but not what a write accepts.
  Result<std::vector<RegulationView>> AssembleRegulations(const Project& project) const;
  // Writes the value with its change log, or nothing. The step is not enforced. The change log's
  // row counts with the project's rows (`rows`): past agent.max_disk, nothing is written.
  Result<void> ApplyRegulation(const Project& project, const config::RowRoom& rows,
                               const std::string& dimension, double value) const;

 private:
  struct Dial {
    RegulationView view;
    std::function<double(const Project&)> read;
    std::function<Result<void>(const Project&, double)> write;  // Empty when read-only.
    std::string_view why_read_only;
  };

  std::vector<Dial> dials_;
};

}  // namespace loom::corvane::evo
