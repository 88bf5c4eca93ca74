#pragma once

#include <cstddef>
#include <string_view>

#include "base/core/result.h"
#include "skerrit/document/zip_archive.h"

namespace loom::skerrit::document {

// A start tag, valid during the call that receives it. Names come without namespace prefixes.
class XmlTag {
 public:
  XmlTag(std::string_view name, const char** attributes) : name_(name), attributes_(attributes) {}

  std::string_view name() const { return name_; }
  // The last attribute of that name, or empty text.
  std::string_view Attribute(std::string_view name) const;

 private:
  std::string_view name_;
  const char** attributes_;  // Names and values in turn, up to a null.
};

// Collects text from the tokens of a document.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;

  virtual void OnStart(const XmlTag& tag) = 0;
  virtual void OnEnd(std::string_view name) = 0;
  // One run of text may come in several pieces.
  virtual void OnText(std::string_view text) = 0;
  // The memory collected so far. Reading fails when it exceeds kMaxTextBytes.
  virtual size_t held_bytes() const = 0;
};

// Streams `member` through `handler` in bounded memory. Malformed XML is an error.
Result<void> ReadXml(ZipMember& member, XmlHandler& handler);

}  // namespace loom::skerrit::document
