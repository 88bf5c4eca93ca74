// The answer to a statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/db/value.h"

namespace loom::db {

// The kinds of result column that a reader of unknown columns may want to tell apart.
// A cell of kBytes holds the column's bytes as they are, not an escaped form of them.
enum class ColumnKind { kText, kInteger, kReal, kDecimal, kBoolean, kTime, kJson, kBytes };

struct ResultColumn {
  std::string name;
  ColumnKind kind = ColumnKind::kText;
};

// How much of an answer is kept. A bounded read takes the rows one at a time as they arrive, so
// that the bound holds before the whole answer is in memory; only the row being read can pass it.
struct ReadLimit {
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  // Counted for each cell besides its text, so that many short or NULL cells are bounded too.
  static constexpr size_t kCellBytes = 16;

  size_t max_rows = kNone;   // Later rows are dropped and the statement stopped.
  size_t max_bytes = kNone;  // Of the kept cells, all rows together, each as CellBytes counts it.

  bool bounded() const { return max_rows != kNone || max_bytes != kNone; }

  // What a cell of `column` whose text has `length` bytes counts for: also its column's name,
  // since a reader that makes each row a set of named values repeats the name beside every value.
  static size_t CellBytes(const ResultColumn& column, size_t length) {
    return length + column.name.size() + kCellBytes;
  }
};

// An answer whose cells would pass ReadLimit::max_bytes. Its statement has been stopped.
inline constexpr Sentinel kErrAnswerTooLarge{"the answer is larger than its limit"};

// A complete answer; it holds no connection. Convert a cell with ReadCell.
class Rows {
 public:
  const std::vector<ResultColumn>& columns() const { return columns_; }
  size_t size() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  bool empty() const { return cells_.empty(); }
  Cell At(size_t row, size_t column) const;
  // How many rows an INSERT, UPDATE or DELETE touched.
  int64_t affected() const { return affected_; }

  // For drivers: first every column, then the cells row by row.
  void AddColumn(ResultColumn column);
  void AddCell(Cell cell);
  // Room for the texts of the cells to come, so that a long one is not copied as the texts grow.
  void Reserve(size_t bytes) { text_.reserve(text_.size() + bytes); }
  void set_affected(int64_t affected) { affected_ = affected; }

 private:
  struct Extent {
    size_t offset;
    size_t length;
  };

  std::vector<ResultColumn> columns_;
  std::string text_;  // The cells' texts, end to end.
  std::vector<std::optional<Extent>> cells_;
  int64_t affected_ = 0;
};

}  // namespace loom::db
