#pragma once

#include "base/markitdown/markitdown_service.h"
#include "corvane/autoops/schedule.h"
#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/service/meeting/analyst.h"

namespace loom::corvane::meeting {

// Where imported minutes belong.
struct Destination {
  std::string project_id;
  std::string company_id;
  std::string kb_id;  // Empty for none.
};

// Turns minutes into project knowledge and tasks. Its errors are meant for the user. Thread-safe.
class MeetingService {
 public:
  // An imported file is written only while it is converted, and only where `room` gives the
  // meeting's project room for it (config::StoreRoom); the minutes that a meeting keeps count
  // against the project's bound as `rows` weighs them.
  MeetingService(db::Database db, const markitdown::MarkitdownService& converter,
                 const config::StoreRoom& room, const config::RowRoom& rows,
                 MeetingAnalyst& analyst)
      : db_(std::move(db)), converter_(converter), room_(room), rows_(rows), analyst_(analyst) {}

  // These give the pending meeting, whose analysis has been started.
  Result<model::Meeting> ImportFile(const Context& ctx, const Destination& destination,
                                    std::string_view file_name, std::string_view content) const;
  Result<model::Meeting> ImportText(const Context& ctx, const Destination& destination,
                                    std::string_view title, std::string text) const;

  // Writes a title or summary of the meeting's own, each left alone where empty.
  Result<void> Edit(const Context& ctx, const model::Meeting& meeting, std::string_view title,
                    std::string summary) const;

  // Analyses again. Earlier action items and documents stay.
  Result<void> Reprocess(const Context& ctx, std::string_view meeting_id) const;

  // Of simultaneous callers one succeeds.
  Result<autoops::ScheduleTask> ConvertActionItemToTask(const Context& ctx,
                                                        std::string_view project_id,
                                                        std::string_view item_id) const;

 private:
  Result<model::Meeting> Import(const Context& ctx, const Destination& destination,
                                std::string_view source, std::string_view title,
                                std::string text) const;

  const db::Database db_;
  const repository::MeetingRepository meetings_{db_};
  const markitdown::MarkitdownService& converter_;
  const config::StoreRoom& room_;
  const config::RowRoom& rows_;
  MeetingAnalyst& analyst_;
};

}  // namespace loom::corvane::meeting
