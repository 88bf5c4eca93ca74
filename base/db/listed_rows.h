// The rows of a list read a batch at a time, in the order of their keys, for a list whose rows may
// carry long texts: a batch takes rows while the bytes that they store come to no more than a
// budget, and a row over it is read alone, so that what is held is bounded by bytes rather than
// by a count of rows, and a page of short rows costs a statement or two rather than one a row.
//
//   const auto ids = TRY(rows.Pluck<uint64_t>("id"));
//   db::ListedRows listed(rows, ids);
//   for (const uint64_t id : ids) {
//     std::optional<Task> task = TRY(listed.Read(id));  // none for a row gone meanwhile
//     ...
//   }
//
// A batch that grew past twice its budget since it was measured is stopped, which on PostgreSQL
// costs its connection (see Database::Fetch with a ReadLimit), and read a row at a time instead;
// so `rows` is best of the pool rather than of a transaction, which the stop would end.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.h"
#include "base/db/query.h"

namespace loom::db {

// Where the batch that begins at `begin` of rows of `sizes` ends: it takes the row at `begin`
// whatever its size, then each next row while all together stay within `budget` and they are no
// more than `max_rows`.
size_t BatchEnd(std::span<const int64_t> sizes, size_t begin, int64_t budget, size_t max_rows);

// Each row is read as a `Shown`, which is any type of scan.h; the rows measured are those of R.
template <Record R, Scalar Key = uint64_t, typename Shown = R>
class ListedRows {
 public:
  static constexpr int64_t kBudget = int64_t{4} << 20;
  static constexpr size_t kMaxRows = 200;
  // Keys measured by one statement.
  static constexpr size_t kMeasuredAtOnce = 1000;

  // The rows of `keys` among the matches of `rows`, whose `column` holds the key, kept in the
  // record's `member`. The paging of `rows` is not applied, since the keys are the page.
  ListedRows(const Query<R>& rows, std::vector<Key> keys, std::string_view column = "id",
             Key Shown::* member = &Shown::id, int64_t budget = kBudget)
      : rows_(rows.Limit(-1).Offset(0)),
        keys_(std::move(keys)),
        column_(column),
        member_(member),
        budget_(budget) {}

  // The row of `key`, which is best the next of the keys not yet read: the batch that holds it is
  // read where it has not been, and the row handed over. None for a row gone meanwhile, or that
  // no longer matches.
  Result<std::optional<Shown>> Read(const Key& key) {
    const size_t at = Find(key);
    if (at == keys_.size()) {
      std::vector<Shown> alone =
          TRY(rows_.WhereIn(column_, std::vector<Key>{key}).template Scan<Shown>());
      if (alone.empty()) return std::nullopt;
      return std::move(alone.front());
    }
    if (at < begin_ || at >= begin_ + batch_.size()) TRY(Load(at));
    next_ = at + 1;
    return std::exchange(batch_[at - begin_], std::nullopt);
  }

 private:
  size_t Find(const Key& key) const {
    for (size_t at = next_; at < keys_.size(); ++at) {
      if (keys_[at] == key) return at;
    }
    for (size_t at = 0; at < next_ && at < keys_.size(); ++at) {
      if (keys_[at] == key) return at;
    }
    return keys_.size();
  }

  Result<void> Measure() {
    std::map<Key, int64_t> stored;
    for (size_t from = 0; from < keys_.size(); from += kMeasuredAtOnce) {
      const size_t to = std::min(keys_.size(), from + kMeasuredAtOnce);
      const std::vector<Key> some(keys_.begin() + from, keys_.begin() + to);
      for (const auto& [key, size] : TRY(rows_.StoredSizes(column_, some))) stored[key] += size;
    }
    sizes_.clear();
    for (const Key& key : keys_) {
      const auto found = stored.find(key);
      sizes_.push_back(found == stored.end() ? 0 : found->second);  // Gone: nothing to hold.
    }
    return {};
  }

  Result<void> Load(size_t at) {
    if (sizes_.size() != keys_.size()) TRY(Measure());
    size_t end = at < alone_until_ ? at + 1 : BatchEnd(sizes_, at, budget_, kMaxRows);
    batch_.clear();
    begin_ = at;
    std::vector<Shown> found;
    if (end - at > 1) {
      // Rows that grew since they were measured stop the batch, which is then read a row at a
      // time: each stop costs a connection, so the rest of the batch is not tried again.
      auto within =
          rows_.WhereIn(column_, std::vector<Key>(keys_.begin() + at, keys_.begin() + end))
              .template ScanWithin<Shown>(2 * static_cast<size_t>(budget_));
      if (within) found = *std::move(within);
      if (!within && !within.error().Is(kErrAnswerTooLarge)) return std::move(within).error();
      if (!within) alone_until_ = std::exchange(end, at + 1);
    }
    const std::vector<Key> wanted(keys_.begin() + at, keys_.begin() + end);
    if (end - at == 1) found = TRY(rows_.WhereIn(column_, wanted).template Scan<Shown>());
    batch_.resize(wanted.size());
    // In the order of the keys, not of the statement.
    for (Shown& row : found) {
      for (size_t slot = 0; slot < wanted.size(); ++slot) {
        if (!batch_[slot] && wanted[slot] == row.*member_) {
          batch_[slot] = std::move(row);
          break;
        }
      }
    }
    return {};
  }

  Query<R> rows_;
  std::vector<Key> keys_;
  std::string column_;
  Key Shown::* member_;
  int64_t budget_;
  std::vector<int64_t> sizes_;  // Of each key's row, once measured.
  size_t alone_until_ = 0;      // The keys before this place are read a row at a time.
  size_t begin_ = 0;            // The place among the keys of the first row of `batch_`.
  std::vector<std::optional<Shown>> batch_;
  size_t next_ = 0;
};

}  // namespace loom::db
