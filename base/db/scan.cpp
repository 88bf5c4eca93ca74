/*
 * Fills records and structs from the cells of an answer. ScanRecords and ScanStructs first pair
 * each result column with a member, once per answer; ScanCells then walks the rows, appends an
 * element for each and stops at the first cell that fails, naming its column.
 */
#include "base/db/scan.h"

#include <algorithm>

#include "base/db/stored_form.h"

namespace loom::db {
namespace {

// The member may be narrower than Widest.
template <typename Widest>
Result<void> ReadNumber(Cell cell, const json::Codec& codec, void* member) {
  // Reads at full width first and lets the codec narrow it: 300 for an 8-bit member parses as an
  // int64_t, then set_number refuses it.
  Widest number = 0;
  TRY(ReadCell(cell, number));
  if (!codec.set_number(ToText(number), member)) return Errorf("{} is out of range", number);
  return {};
}

Result<void> ReadMember(Cell cell, const json::Codec& codec, void* member) {
  using enum json::Shape;
  switch (codec.shape) {
    case kString:
      return ReadCell(cell, *static_cast<std::string*>(member));
    case kBool:
      return ReadCell(cell, *static_cast<bool*>(member));
    case kTime:
      return ReadCell(cell, *static_cast<Time*>(member));
    case kInteger:
      return ReadNumber<int64_t>(cell, codec, member);
    case kFloat:
      return ReadNumber<double>(cell, codec, member);
    case kOptional:
      // Clearing first makes NULL leave the member empty, whatever it held; otherwise the value is
      // read into a newly added element.
      codec.clear(member);
      return cell ? ReadMember(cell, *codec.element, codec.add(member, {})) : Result<void>();
    default:
      return Errorf("a column cannot be read into this member's type");
  }
}

// Appends an element per row and calls `read(column, cell, element)` for each of its cells.
template <typename Read>
Result<void> ScanCells(const Rows& rows, internal::Appender out, const Read& read) {
  for (size_t row = 0; row < rows.size(); ++row) {
    // Good for this row only, since a later append may move the vector's elements.
    void* const element = out.append(out.vector);
    for (size_t column = 0; column < rows.columns().size(); ++column) {
      TRY(read(column, rows.At(row, column), element), "read column {}",
          rows.columns()[column].name);
    }
  }
  return {};
}

}  // namespace

Error RecordNotFound() { return Error(ErrorKind::kNotFound, "record not found"); }

namespace internal {

Result<void> ScanRecords(const Rows& rows, const Schema& schema, Appender out) {
  std::vector<const ColumnInfo*> targets;
  for (const ResultColumn& column : rows.columns()) targets.push_back(schema.Find(column.name));
  return ScanCells(rows, out, [&](size_t column, Cell cell, void* record) {
    return targets[column] ? FromStored(*targets[column], cell, record) : Result<void>();
  });
}

Result<void> ScanStructs(const Rows& rows, const json::Schema& schema, Appender out) {
  std::vector<const json::Field*> targets;
  for (const ResultColumn& column : rows.columns()) {
    const auto field = std::ranges::find(schema.fields(), column.name, &json::Field::name);
    // Checked before a row is read, so an unknown column is an error even in an empty answer.
    if (field == schema.fields().end()) return Errorf("no member takes column {}", column.name);
    targets.push_back(&*field);
  }
  return ScanCells(rows, out, [&](size_t column, Cell cell, void* object) {
    return ReadMember(cell, *targets[column]->codec, targets[column]->In(object));
  });
}

Result<void> RequireOneColumn(const Rows& rows) {
  // ScanAll reads column 0 alone for a scalar, so further columns would be dropped unnoticed.
  if (rows.columns().size() == 1) return {};
  return Errorf("cannot read {} columns into one value", rows.columns().size());
}

}  // namespace internal
}  // namespace loom::db
