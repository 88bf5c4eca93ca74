#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "base/core/result.h"

namespace loom::xml {

// A start tag, valid during the call that receives it. Names come without namespace prefixes.
class Tag {
 public:
  Tag(std::string_view name, const char** attributes) : name_(name), attributes_(attributes) {}

  std::string_view name() const { return name_; }
  // The last attribute of that name, or empty text.
  std::string_view Attribute(std::string_view name) const;

 private:
  std::string_view name_;
  const char** attributes_;  // Names and values in turn, up to a null.
};

// Collects text from the tokens of a document.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual void OnStart(const Tag& tag) = 0;
  virtual void OnEnd(std::string_view name) = 0;
  // One run of text may come in several pieces.
  virtual void OnText(std::string_view text) = 0;
  // The memory collected so far. Reading fails when it exceeds the limit.
  virtual size_t held_bytes() const = 0;
};

// Fills a prefix of the buffer and gives its length, which is 0 at the end of the document.
using Source = std::function<Result<size_t>(std::span<char>)>;

// Streams a document through `handler` in bounded memory. Malformed XML is an error.
Result<void> Read(const Source& source, Handler& handler, size_t max_held_bytes);
Result<void> Read(std::string_view document, Handler& handler, size_t max_held_bytes);

}  // namespace loom::xml
