// Converts parameters to libpq's form, and its results to ours.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/db/driver.h"

namespace loom::db {

// The parallel arrays of PQsendQueryParams. They point into the statement's own values, which must
// outlive them, or into texts made here. Text is repaired: the server refuses NUL and broken
// UTF-8.
class WireParameters {
 public:
  explicit WireParameters(const Statement& statement);
  WireParameters(const WireParameters&) = delete;
  WireParameters& operator=(const WireParameters&) = delete;

  int count() const { return static_cast<int>(types_.size()); }
  const Oid* types() const { return types_.data(); }
  const char* const* values() const { return values_.data(); }
  // The length of parameter `k`'s text; 0 for NULL.
  size_t length(int k) const { return lengths_[k]; }
  // The length of the texts sent.
  size_t bytes() const { return bytes_; }
  // Parameter `k`'s text where it is written as it is sent, which values() leaves null until
  // MakeWhole; else null.
  const TextPieces* pieces(int k) const { return pieces_[k]; }
  Result<void> MakeWhole(int k);

 private:
  std::vector<std::string> texts_;
  std::vector<Oid> types_;
  std::vector<const char*> values_;
  std::vector<size_t> lengths_;
  std::vector<const TextPieces*> pieces_;
  size_t bytes_ = 0;
};

// The rows of `result`, or its error. The server's detail line, which shows values, is left out.
// A binary cell holds its bytes.
Result<Rows> ReadResult(PGresult* result);

// The parts of ReadResult, for an answer that comes one row at a time.
void ReadColumns(const PGresult* result, Rows& rows);
void ReadRow(const PGresult* result, int row, Rows& rows);
// What a bounded read counts for the row, its cells as long as the server sent them. `rows` has the
// result's columns.
size_t CountedBytes(const PGresult* result, int row, const Rows& rows);
// The length of the longest row of `result`, as the server sent it.
size_t LongestRow(const PGresult* result);

}  // namespace loom::db
