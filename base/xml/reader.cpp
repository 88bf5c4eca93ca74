/*
 * Feeds a document to expat in chunks and passes its tags and text on to a handler. Memory is
 * bounded twice: the parser's own through the allocator it is given, and the handler's through a
 * check after each token. The parser's user data points to the handler and its limit, which is how
 * the plain callbacks find them. Any failure, of the source, the XML or a limit, ends the read
 * with an error, though the handler keeps what it was already given.
 */
#include "base/xml/reader.h"

#include <expat.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace loom::xml {
namespace {

constexpr size_t kChunkBytes = 64 << 10;
constexpr size_t kMaxParserBytes = size_t{16} << 20;

// Endless nesting, one endless tag and endlessly many names all cost memory inside the parser, so
// its allocator is where they are stopped. It gets no context but the thread that it is called on.
class ParserHeap {
 public:
  static void* Allocate(size_t size) { return Reallocate(nullptr, size); }

  static void* Reallocate(void* memory, size_t size) {
    // What the other blocks hold, as the old size of this one is about to be replaced. It never
    // exceeds the maximum, so the subtraction below cannot wrap, whatever size is asked for.
    const size_t others = used_ - SizeOf(memory);
    if (size > kMaxParserBytes - others) return nullptr;
    auto* header = static_cast<Header*>(std::realloc(HeaderOf(memory), sizeof(Header) + size));
    // A refusal leaves the old block and the count as they were, as the contract of realloc
    // demands.
    if (header == nullptr) return nullptr;
    header->size = size;
    used_ = others + size;
    return header + 1;
  }

  static void Free(void* memory) {
    used_ -= SizeOf(memory);
    std::free(HeaderOf(memory));
  }

 private:
  // The alignment keeps the memory after the header as aligned as malloc's own.
  struct alignas(std::max_align_t) Header {
    size_t size;
  };

  static Header* HeaderOf(void* memory) {
    return memory ? static_cast<Header*>(memory) - 1 : nullptr;
  }
  static size_t SizeOf(void* memory) { return memory ? HeaderOf(memory)->size : 0; }

  // Shared by all parsers on a thread. A block must be freed on the thread that allocated it, or
  // the counts go wrong; Read creates, runs and frees its parser in one call.
  static inline thread_local size_t used_ = 0;
};

constexpr XML_Memory_Handling_Suite kParserHeap = {ParserHeap::Allocate, ParserHeap::Reallocate,
                                                   ParserHeap::Free};

struct Reading {
  Handler& handler;
  size_t max_held_bytes;
};

const Reading& ReadingOf(XML_Parser parser) {
  return *static_cast<Reading*>(XML_GetUserData(parser));
}

// "w:p" gives "p". Without a colon, rfind gives npos, and npos + 1 is 0, which keeps the whole
// name.
std::string_view LocalName(std::string_view name) { return name.substr(name.rfind(':') + 1); }

// Hands a token to the parser's handler, and stops the parser when that holds too much.
void Deliver(void* opaque_parser, const auto& deliver) {
  auto* parser = static_cast<XML_Parser>(opaque_parser);
  const auto& [handler, max_held_bytes] = ReadingOf(parser);
  deliver(handler);
  // The check follows delivery, so the handler may pass the limit by one token.
  if (handler.held_bytes() > max_held_bytes) XML_StopParser(parser, /*resumable=*/XML_FALSE);
}

void OnStart(void* parser, const char* name, const char** attributes) {
  Deliver(parser, [&](Handler& handler) { handler.OnStart({LocalName(name), attributes}); });
}

void OnEnd(void* parser, const char* name) {
  Deliver(parser, [&](Handler& handler) { handler.OnEnd(LocalName(name)); });
}

void OnText(void* parser, const char* text, int size) {
  Deliver(parser, [&](Handler& handler) { handler.OnText(std::string_view(text, size)); });
}

Error ParseError(XML_Parser parser) {
  const XML_Error code = XML_GetErrorCode(parser);
  // Only Deliver stops the parser, so this code means that the handler held too much.
  if (code == XML_ERROR_ABORTED) {
    return Errorf("text is longer than {} bytes", ReadingOf(parser).max_held_bytes);
  }
  return Errorf("XML error on line {}: {}", XML_GetCurrentLineNumber(parser),
                XML_ErrorString(code));
}

}  // namespace

std::string_view Tag::Attribute(std::string_view name) const {
  std::string_view value;
  for (const char** pair = attributes_; *pair != nullptr; pair += 2) {
    // Names that differ only in prefix both match here, and the later one wins.
    if (LocalName(pair[0]) == name) value = pair[1];
  }
  return value;
}

Result<void> Read(const Source& source, Handler& handler, size_t max_held_bytes) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate_MM(nullptr, &kParserHeap, nullptr), XML_ParserFree);
  if (!parser) return Error("out of memory");
  Reading reading{handler, max_held_bytes};
  XML_SetUserData(parser.get(), &reading);
  // Callbacks then get the parser instead of the user data, as Deliver needs it to stop the parse.
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);

  std::vector<char> chunk(kChunkBytes);
  for (bool at_end = false; !at_end;) {
    const int size = static_cast<int>(TRY(source(chunk)));
    // The empty read is still passed on as the final piece, which is how expat notices a document
    // that is cut short.
    at_end = size == 0;
    if (XML_Parse(parser.get(), chunk.data(), size, at_end) != XML_STATUS_OK) {
      return ParseError(parser.get());
    }
  }
  return {};
}

Result<void> Read(std::string_view document, Handler& handler, size_t max_held_bytes) {
  // Each call advances `document`: 150000 bytes come as 65536, 65536, 18928 and then 0, which ends
  // the read.
  const auto next = [&](std::span<char> buffer) -> Result<size_t> {
    const size_t size = document.copy(buffer.data(), buffer.size());
    document.remove_prefix(size);
    return size;
  };
  return Read(next, handler, max_held_bytes);
}

}  // namespace loom::xml
