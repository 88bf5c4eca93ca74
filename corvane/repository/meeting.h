#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/meeting.h"

namespace loom::corvane::repository {

// Meetings and their action items. Thread-safe. A Create fills an empty business id. A Get of a
// missing row is ErrorKind::kNotFound; an update or a delete of one is no error.
class MeetingRepository {
 public:
  explicit MeetingRepository(db::Database db) : db_(std::move(db)) {}

  Result<void> CreateMeeting(const Context& ctx, model::Meeting& meeting) const;
  Result<model::Meeting> GetMeeting(const Context& ctx, std::string_view meeting_id) const;
  // Every meeting, as GetMeeting reads it.
  db::Query<model::Meeting> Meetings(const Context& ctx) const;
  // The same with `raw_content` left empty, for a reader that has no use for minutes that may be
  // long.
  Result<model::Meeting> GetMeetingWithoutMinutes(const Context& ctx,
                                                  std::string_view meeting_id) const;
  // The `raw_content` alone.
  Result<std::string> GetMinutes(const Context& ctx, std::string_view meeting_id) const;
  // Newest first.
  Result<db::Paged<model::Meeting>> ListMeetings(const Context& ctx, std::string_view project_id,
                                                 int64_t page, int64_t per_page) const;
  // The same page as ListMeetings, as the meetings' business ids.
  Result<db::Paged<std::string>> ListMeetingIDs(const Context& ctx, std::string_view project_id,
                                                int64_t page, int64_t per_page) const;
  Result<void> UpdateMeeting(const Context& ctx, std::string_view meeting_id,
                             const db::Assignments& changes) const;
  // Its action items stay.
  Result<void> DeleteMeeting(const Context& ctx, std::string_view meeting_id) const;

  // Moves a pending meeting to analyzing. Of racing callers exactly one gets true.
  Result<bool> ClaimMeetingForProcessing(const Context& ctx, std::string_view meeting_id) const;
  // Makes the meeting pending again and clears its error; false while it is being analysed.
  Result<bool> ResetMeetingForReprocess(const Context& ctx, std::string_view meeting_id) const;

  Result<void> CreateActionItem(const Context& ctx, model::MeetingActionItem& item) const;
  Result<model::MeetingActionItem> GetActionItem(const Context& ctx,
                                                 std::string_view item_id) const;
  // Oldest first.
  Result<std::vector<model::MeetingActionItem>> ListActionItems(const Context& ctx,
                                                                std::string_view meeting_id) const;
  Result<void> UpdateActionItem(const Context& ctx, std::string_view item_id,
                                const db::Assignments& changes) const;

 private:
  db::Query<model::Meeting> MeetingByID(const Context& ctx, std::string_view meeting_id) const;
  db::Query<model::Meeting> NewestOf(const Context& ctx, std::string_view project_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::repository
