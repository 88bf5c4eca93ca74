#include "skerrit/document/xml_reader.h"

#include <expat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "skerrit/document/limits.h"

namespace loom::skerrit::document {
namespace {

constexpr size_t kChunkBytes = 64 << 10;

// Endless nesting, one endless tag and endlessly many names all cost memory inside the parser, so
// its allocator is where they are stopped. It gets no context but the thread that it is called on.
class ParserHeap {
 public:
  static void* Allocate(size_t size) { return Reallocate(nullptr, size); }

  static void* Reallocate(void* memory, size_t size) {
    const size_t others = used_ - SizeOf(memory);
    if (size > kMaxXmlParserBytes - others) return nullptr;
    auto* header = static_cast<Header*>(std::realloc(HeaderOf(memory), sizeof(Header) + size));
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
  struct alignas(std::max_align_t) Header {
    size_t size;
  };

  static Header* HeaderOf(void* memory) {
    return memory ? static_cast<Header*>(memory) - 1 : nullptr;
  }
  static size_t SizeOf(void* memory) { return memory ? HeaderOf(memory)->size : 0; }

  static inline thread_local size_t used_ = 0;
};

constexpr XML_Memory_Handling_Suite kParserHeap = {ParserHeap::Allocate, ParserHeap::Reallocate,
                                                   ParserHeap::Free};

std::string_view LocalName(std::string_view name) { return name.substr(name.rfind(':') + 1); }

// Hands a token to the parser's handler, and stops the parser when that holds too much.
void Deliver(void* opaque_parser, const auto& deliver) {
  auto* parser = static_cast<XML_Parser>(opaque_parser);
  XmlHandler& handler = *static_cast<XmlHandler*>(XML_GetUserData(parser));
  deliver(handler);
  if (handler.held_bytes() > kMaxTextBytes) XML_StopParser(parser, /*resumable=*/XML_FALSE);
}

void OnStart(void* parser, const char* name, const char** attributes) {
  Deliver(parser, [&](XmlHandler& handler) { handler.OnStart({LocalName(name), attributes}); });
}

void OnEnd(void* parser, const char* name) {
  Deliver(parser, [&](XmlHandler& handler) { handler.OnEnd(LocalName(name)); });
}

void OnText(void* parser, const char* text, int size) {
  Deliver(parser, [&](XmlHandler& handler) { handler.OnText(std::string_view(text, size)); });
}

Error ParseError(XML_Parser parser) {
  const XML_Error code = XML_GetErrorCode(parser);
  if (code == XML_ERROR_ABORTED) return Errorf("text is longer than {} bytes", kMaxTextBytes);
  return Errorf("XML error on line {}: {}", XML_GetCurrentLineNumber(parser),
                XML_ErrorString(code));
}

}  // namespace

std::string_view XmlTag::Attribute(std::string_view name) const {
  std::string_view value;
  for (const char** pair = attributes_; *pair != nullptr; pair += 2) {
    if (LocalName(pair[0]) == name) value = pair[1];
  }
  return value;
}

Result<void> ReadXml(ZipMember& member, XmlHandler& handler) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate_MM(nullptr, &kParserHeap, nullptr), XML_ParserFree);
  if (!parser) return Error("out of memory");
  XML_SetUserData(parser.get(), &handler);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);

  std::vector<char> chunk(kChunkBytes);
  for (bool at_end = false; !at_end;) {
    const int size = static_cast<int>(TRY(member.Read(chunk)));
    at_end = size == 0;
    if (XML_Parse(parser.get(), chunk.data(), size, at_end) != XML_STATUS_OK) {
      return ParseError(parser.get());
    }
  }
  return {};
}

}  // namespace loom::skerrit::document
