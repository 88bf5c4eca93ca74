#include "skerrit/document/docx.h"

#include "skerrit/document/xml_member.h"
#include "skerrit/document/zip_archive.h"

namespace loom::skerrit::document {
namespace {

constexpr auto kBodyMember = "word/document.xml";

class BodyText final : public xml::Handler {
 public:
  void OnStart(const xml::Tag& tag) override {
    if (tag.name() == "t") in_text_ = true;
  }
  void OnEnd(std::string_view name) override {
    if (name == "t") in_text_ = false;
    if (name == "p") text_ += '\n';
  }
  void OnText(std::string_view text) override {
    if (in_text_) text_ += text;
  }
  size_t held_bytes() const override { return text_.size(); }

  std::string Take() { return std::move(text_); }

 private:
  bool in_text_ = false;
  std::string text_;
};

}  // namespace

Result<std::string> ParseDocx(const std::string& path) {
  const ZipArchive archive = TRY(ZipArchive::Open(path), "open docx");
  if (!archive.Has(kBodyMember)) return Error("docx missing word/document.xml");
  ZipMember member = TRY(archive.OpenMember(kBodyMember), "open document.xml");
  BodyText body;
  TRY(ReadXml(member, body), "decode document.xml");
  return body.Take();
}

}  // namespace loom::skerrit::document
