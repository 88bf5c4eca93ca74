// How a member's value differs from what its column stores.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.h"
#include "base/db/assignment.h"
#include "base/db/driver.h"
#include "base/db/schema.h"

namespace loom::db {

inline constexpr char kCreatedAt[] = "created_at";
inline constexpr char kUpdatedAt[] = "updated_at";

// What the column stores for a member that holds `value`.
Value ToStored(const ColumnInfo& column, Value value);

// What ToStored makes of a JSON text for a jsonb column, handed on a piece at a time as the text
// is written: the escapes of NUL, which jsonb refuses, are left out, and one cut between two
// pieces waits for the rest of it. Not thread-safe.
class JsonbPieces {
 public:
  explicit JsonbPieces(TextPieces::Sink sink) : sink_(std::move(sink)) {}

  Result<void> Add(std::string_view piece);
  // Hands on what waits; the text is then whole.
  Result<void> Finish();
  // The bytes handed on so far.
  size_t size() const { return size_; }

 private:
  Result<void> Hand(std::string_view piece);

  TextPieces::Sink sink_;
  std::string waiting_;
  size_t size_ = 0;
};
// Whether the column stores a member's `text` as it stands.
bool StoredAsItStands(const ColumnInfo& column, std::string_view text);
// The same as ToStored of the column's member of `record`, but a long text that is stored as it
// stands is moved out of the record rather than copied, and `lent` is set: the statement that
// writes it must `GiveBack` the value once it has run, so that a text that a record keeps is not
// held twice over while it is written.
Value LendStored(const ColumnInfo& column, void* record, bool& lent);
// The same, but the member's value as the record holds it, for a statement that gives it the
// column's form itself.
Value LendValue(const ColumnInfo& column, void* record, bool& lent);
void GiveBack(const ColumnInfo& column, Value& lent, void* record);

// The column's member of `record` as a value, its text moved out rather than copied: for a record
// that is written once and not read again.
Value TakeValue(const ColumnInfo& column, void* record);
// The text that `value` holds, moved out once its statement has run; empty for other kinds.
std::string TakeText(Value& value);

// Gives the column's member of `record`, where it is text that `dialect` would repair on storing
// it, the text stored, so that the record holds what its row holds.
void HoldAsStored(const Dialect& dialect, const ColumnInfo& column, void* record);

// Refuses a value that the column cannot hold, before any statement: a varchar(n) column takes n
// characters of the text as stored, and a numeric(p, s) column a number that rounds to less than
// 10^(p-s), and no column an unsigned integer past the largest bigint. The refusal is code 1001 and
// names the column's JSON key and its limit.
Result<void> CheckFits(const Dialect& dialect, const ColumnInfo& column, const Value& value);
Result<void> CheckFits(const Dialect& dialect, const Schema& schema, const void* record);
Result<void> CheckFits(const Dialect& dialect, const Schema& schema, const Assignments& changes);

// Refuses, with CheckFits's code and words, a text longer than the text column `column` of `schema`
// takes, on any dialect; for a caller's text to be refused where it arrives, before it is copied on
// its way to the row. A column that the schema lacks, or that is not text, is an error of the
// caller.
Result<void> CheckTextLength(const Schema& schema, std::string_view column, std::string_view text);
// The same for several texts bound for one row, each beside its column's name, in order: the first
// that is too long is refused.
using ColumnText = std::pair<std::string_view, std::string_view>;
Result<void> CheckTextLengths(const Schema& schema, std::initializer_list<ColumnText> texts);

// Sets the column's member of `record` from what the column stores.
Result<void> FromStored(const ColumnInfo& column, Cell cell, void* record);

// `"column" = value` for each change, which moves there. A column that the schema lacks takes its
// value as given.
std::vector<Sql> SetClauses(const Schema& schema, Assignments changes);

}  // namespace loom::db
