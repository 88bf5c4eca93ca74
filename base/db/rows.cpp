/*
 * Stores an answer's cells row by row as offsets into one growing text, so growth invalidates none
 * of them, and keeps NULL as no extent, apart from an empty text.
 */
#include "base/db/rows.h"

#include <utility>

namespace loom::db {

Cell Rows::At(size_t row, size_t column) const {
  const std::optional<Extent>& extent = cells_[row * columns_.size() + column];
  if (!extent) return std::nullopt;
  return std::string_view(text_).substr(extent->offset, extent->length);
}

void Rows::AddColumn(ResultColumn column) { columns_.push_back(std::move(column)); }

void Rows::AddCell(Cell cell) {
  cells_.emplace_back();
  if (!cell) return;
  cells_.back() = Extent{text_.size(), cell->size()};
  text_ += *cell;
}

}  // namespace loom::db
