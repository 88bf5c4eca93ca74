/*
 * Translates between the database layer's values and libpq's. On the way out, WireParameters turns
 * a statement's parameters into parallel arrays, borrowing sound text and keeping converted copies
 * of the rest. On the way back, ReadResult either builds an error from the server's fields or
 * fills Rows, columns first and then cells row by row. ReadColumns and ReadRow do the same work
 * for callers that take rows singly.
 */
#include "base/db/postgres/wire.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::db {
namespace {

enum TypeOid : Oid {
  kInferred = 0,
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
  kJsonb = 3802,
};

constexpr std::string_view kUniqueViolationState = "23505";

// Text and integers take the type of what they meet, so either can be compared with an id of
// either type.
Oid TypeOf(const Value::Variant& value) {
  if (std::holds_alternative<bool>(value)) return kBool;
  // As numeric, the decimal text is compared exactly with a numeric column; as float8 it would
  // make PostgreSQL convert the column to float8 first.
  if (std::holds_alternative<double>(value)) return kNumeric;
  if (std::holds_alternative<Time>(value)) return kTimestampTz;
  return kInferred;
}

ColumnKind KindOf(Oid type) {
  switch (type) {
    case kBool:
      return ColumnKind::kBoolean;
    case kInt2:
    case kInt4:
    case kInt8:
      return ColumnKind::kInteger;
    case kFloat4:
    case kFloat8:
      return ColumnKind::kReal;
    case kNumeric:
      return ColumnKind::kDecimal;
    case kDate:
    case kTimestamp:
    case kTimestampTz:
      return ColumnKind::kTime;
    case kJson:
    case kJsonb:
      return ColumnKind::kJson;
    case kBytea:
      return ColumnKind::kBytes;
    default:
      return ColumnKind::kText;
  }
}

Error ErrorOf(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // Errors raised by libpq itself, such as a lost connection, have no SQLSTATE. Their message ends
  // in a newline, hence the Trim.
  if (state == nullptr) return Errorf("{}", Trim(PQresultErrorMessage(result)));
  const std::string text =
      fmt::format("{}: {} (SQLSTATE {})", PQresultErrorField(result, PG_DIAG_SEVERITY),
                  PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY), state);
  // Query::FirstOrCreate looks for this kind to tell that another caller inserted the row first.
  if (state == kUniqueViolationState) return Error(ErrorKind::kUniqueViolation, text);
  return Errorf("{}", text);
}

// The length of the texts of one row, as sent.
size_t RowBytes(const PGresult* result, int row) {
  size_t bytes = 0;
  for (int column = 0; column < PQnfields(result); ++column) {
    bytes += PQgetlength(result, row, column);
  }
  return bytes;
}

}  // namespace

// Each branch appends exactly one entry to values_ and lengths_, so index k means the same
// parameter in every array.
WireParameters::WireParameters(const Statement& statement) {
  // Growth would move the strings, and short ones keep their characters inside the object, so
  // pointers from c_str() would dangle. One slot per parameter is enough, as one sent in pieces
  // takes its slot only in MakeWhole.
  texts_.reserve(statement.parameters.size());  // values_ may point into it.
  for (const Value* parameter : statement.parameters) {
    types_.push_back(TypeOf(parameter->variant()));
    const std::string* text = std::get_if<std::string>(&parameter->variant());
    pieces_.push_back(std::get_if<TextPieces>(&parameter->variant()));
    if (pieces_.back() != nullptr) {
      values_.push_back(nullptr);
      lengths_.push_back(pieces_.back()->size);
      bytes_ += pieces_.back()->size;
    } else if (std::holds_alternative<std::monostate>(parameter->variant())) {
      values_.push_back(nullptr);
      lengths_.push_back(0);
    } else if (text != nullptr && !text->contains('\0') && IsValidUtf8(*text)) {
      values_.push_back(text->c_str());  // Sound text is sent from where it lies, however long.
      lengths_.push_back(text->size());
      bytes_ += text->size();
    } else {
      values_.push_back(texts_.emplace_back(RepairUtf8(ToText(*parameter))).c_str());
      lengths_.push_back(texts_.back().size());
      bytes_ += texts_.back().size();
    }
  }
}

// Parameter `k` must have pieces, and may be made whole only once, since a second text could
// outgrow the space reserved. Lengths and the byte total already include it.
Result<void> WireParameters::MakeWhole(int k) {
  values_[k] = texts_.emplace_back(TRY(pieces_[k]->Whole())).c_str();
  return {};
}

// Does not clear `result`, which stays the caller's to free.
Result<Rows> ReadResult(PGresult* result) {
  if (PQresultStatus(result) == PGRES_FATAL_ERROR) return ErrorOf(result);
  Rows rows;
  // PQcmdTuples gives an empty string for commands without a row count, which atoll reads as 0.
  rows.set_affected(std::atoll(PQcmdTuples(result)));
  ReadColumns(result, rows);
  size_t bytes = 0;
  // Summed before any cell is added, so that Reserve hears the whole size at once. Binary cells
  // make it an overestimate: in hex form, 3 bytes arrive as 8 characters, `\x` and six digits.
  for (int row = 0; row < PQntuples(result); ++row) bytes += RowBytes(result, row);
  rows.Reserve(bytes);
  for (int row = 0; row < PQntuples(result); ++row) ReadRow(result, row, rows);
  return rows;
}

void ReadColumns(const PGresult* result, Rows& rows) {
  for (int column = 0; column < PQnfields(result); ++column) {
    rows.AddColumn({PQfname(result, column), KindOf(PQftype(result, column))});
  }
}

size_t CountedBytes(const PGresult* result, int row, const Rows& rows) {
  size_t bytes = 0;
  for (int column = 0; column < PQnfields(result); ++column) {
    bytes += ReadLimit::CellBytes(rows.columns()[column], PQgetlength(result, row, column));
  }
  return bytes;
}

// Gives 0 when there are no rows.
size_t LongestRow(const PGresult* result) {
  size_t longest = 0;
  for (int row = 0; row < PQntuples(result); ++row) {
    longest = std::max(longest, RowBytes(result, row));
  }
  return longest;
}

void ReadRow(const PGresult* result, int row, Rows& rows) {
  for (int column = 0; column < PQnfields(result); ++column) {
    // Asked first because PQgetvalue returns an empty string for NULL, which would then pass for
    // empty text.
    if (PQgetisnull(result, row, column)) {
      rows.AddCell(std::nullopt);
    } else if (PQftype(result, column) == kBytea) {
      size_t length = 0;
      const auto* sent = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
      // libpq allocates the decoded bytes, so they must be released with PQfreemem, also if
      // AddCell throws.
      std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(PQunescapeBytea(sent, &length),
                                                                 &PQfreemem);
      // A null return means that libpq could not allocate memory; an empty value still gives a
      // pointer, with length 0.
      if (!bytes) throw std::bad_alloc();
      rows.AddCell(std::string_view(reinterpret_cast<const char*>(bytes.get()), length));
    } else {
      rows.AddCell(PQgetvalue(result, row, column));
    }
  }
}

}  // namespace loom::db
