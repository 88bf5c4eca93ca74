/*
 * Builds a tree of elements from expat's callbacks. Open elements sit on a stack whose bottom
 * entry stands for the document; a start tag pushes, text goes to the top, and an end tag moves
 * the finished element into its parent. Parse sets this up and returns the bottom entry's child,
 * which is the root.
 */
#include "corvane/autoops/governance/review/xml.h"

#include <expat.h>

#include <memory>
#include <utility>

namespace loom::corvane::autoops {
namespace {

// Counts the document's own entry too, so 63 nested elements pass and the 64th stops the parse.
constexpr size_t kMaxDepth = 64;

// The elements that are still open, below one that stands for the document.
using OpenElements = std::vector<XmlElement>;

// Callbacks receive the parser itself, since OnStart needs it to stop; the stack is reached
// through the parser's user data.
OpenElements& OpenOf(void* parser) {
  return *static_cast<OpenElements*>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

void OnStart(void* parser, const char* name, const char** attributes) {
  XmlElement& element = OpenOf(parser).emplace_back(XmlElement{.name = name});
  // expat gives names and values in turn, ended by a null pointer.
  for (const char** pair = attributes; *pair != nullptr; pair += 2) {
    element.attributes[pair[0]] = pair[1];
  }
  if (OpenOf(parser).size() > kMaxDepth) {
    XML_StopParser(static_cast<XML_Parser>(parser), /*resumable=*/XML_FALSE);
  }
}

void OnEnd(void* parser, const char* /*name*/) {
  OpenElements& open = OpenOf(parser);
  // Moved out before the pop, which destroys the top entry. A parent is left even for the root,
  // thanks to the document's entry.
  XmlElement closed = std::move(open.back());
  open.pop_back();
  open.back().children.push_back(std::move(closed));
}

void OnText(void* parser, const char* text, int size) {
  // Appends because expat may deliver one run of text in pieces, and the piece is not
  // null-terminated.
  OpenOf(parser).back().text.append(text, static_cast<size_t>(size));
}

}  // namespace

Result<XmlElement> XmlElement::Parse(std::string_view text) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return Error("out of memory");
  OpenElements open(1);
  XML_SetUserData(parser.get(), &open);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), /*isFinal=*/XML_TRUE) !=
      XML_STATUS_OK) {
    return Errorf("line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                  XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  // Well-formed XML has exactly one root, so after a successful parse the first child exists.
  return std::move(open.front().children.front());
}

const XmlElement& XmlElement::operator[](std::string_view child_name) const {
  // Static, so the reference given for an absent child stays valid and can be searched in turn.
  static const XmlElement none;
  const XmlElement* found = &none;
  for (const XmlElement& child : children) {
    if (child.name == child_name) found = &child;
  }
  return *found;
}

}  // namespace loom::corvane::autoops
