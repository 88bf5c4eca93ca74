#include "skerrit/document/xlsx.h"

#include <utility>
#include <vector>

#include "base/core/number.h"
#include "base/core/text.h"
#include "skerrit/document/xml_member.h"
#include "skerrit/document/zip_archive.h"

namespace loom::skerrit::document {
namespace {

constexpr auto kSharedStringsMember = "xl/sharedStrings.xml";
constexpr auto kFirstSheetMember = "xl/worksheets/sheet1.xml";

// The workbook's table of texts, to which cells refer by position.
class SharedStrings final : public xml::Handler {
 public:
  void OnStart(const xml::Tag& tag) override {
    if (tag.name() == "si") in_item_ = true;
    if (tag.name() == "t") in_text_ = true;
  }
  void OnEnd(std::string_view name) override {
    if (name == "t") in_text_ = false;
    if (name == "si") {
      bounds_.push_back(texts_.size());
      in_item_ = false;
    }
  }
  void OnText(std::string_view text) override {
    if (in_item_ && in_text_) texts_ += text;
  }
  size_t held_bytes() const override { return texts_.size() + bounds_.size() * sizeof(size_t); }

  // Empty for anything but the position of an item.
  std::string_view Find(std::string_view position) const {
    const int64_t index = ParseInt(Trim(position)).value_or(-1);
    if (index < 0 || index >= std::ssize(bounds_) - 1) return {};
    return std::string_view(texts_).substr(bounds_[index], bounds_[index + 1] - bounds_[index]);
  }

 private:
  bool in_item_ = false;
  bool in_text_ = false;
  std::string texts_;                 // All items, end to end.
  std::vector<size_t> bounds_ = {0};  // Where each starts, and where the last ends.
};

class SheetText final : public xml::Handler {
 public:
  explicit SheetText(const SharedStrings& shared) : shared_(shared) {}

  void OnStart(const xml::Tag& tag) override {
    if (tag.name() == "row") row_.clear();
    if (tag.name() == "c") cell_ = {.type = std::string(tag.Attribute("t"))};
    Track(tag.name(), true);
  }

  void OnEnd(std::string_view name) override {
    Track(name, false);
    if (name == "c") EndCell();
    if (name == "row") text_ += TrimSuffix(std::exchange(row_, {}), "\t") + '\n';
  }

  void OnText(std::string_view text) override {
    const bool is_content = cell_.type == "inlineStr" ? in_inline_ && in_text_ : in_value_;
    if (in_cell_ && is_content) cell_.content += text;
  }

  size_t held_bytes() const override { return text_.size() + row_.size() + cell_.content.size(); }

  std::string Take() { return std::move(text_); }

 private:
  struct Cell {
    std::string type;
    std::string content;
  };

  void Track(std::string_view element, bool inside) {
    if (element == "c") in_cell_ = inside;
    if (element == "v") in_value_ = inside;
    if (element == "is") in_inline_ = inside;
    if (element == "t") in_text_ = inside;
  }

  void EndCell() {
    const Cell cell = std::exchange(cell_, {});
    if (cell.type == "s") {
      row_ += shared_.Find(cell.content);
    } else if (IsOneOf(cell.type, {"", "inlineStr", "n", "b", "str", "d", "e"})) {
      row_ += cell.content;
    }
    row_ += '\t';
  }

  const SharedStrings& shared_;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  bool in_text_ = false;
  Cell cell_;
  std::string row_;  // Each cell with a tab after it.
  std::string text_;
};

}  // namespace

Result<std::string> ParseXlsx(const std::string& path) {
  const ZipArchive archive = TRY(ZipArchive::Open(path), "open xlsx");
  SharedStrings shared;
  if (archive.Has(kSharedStringsMember)) {
    ZipMember member = TRY(archive.OpenMember(kSharedStringsMember), "open sharedStrings.xml");
    TRY(ReadXml(member, shared), "parse sharedStrings.xml");
  }
  if (!archive.Has(kFirstSheetMember)) return Error("xlsx missing xl/worksheets/sheet1.xml");
  ZipMember member = TRY(archive.OpenMember(kFirstSheetMember), "open sheet1.xml");
  SheetText sheet(shared);
  TRY(ReadXml(member, sheet), "parse sheet1.xml");
  return sheet.Take();
}

}  // namespace loom::skerrit::document
