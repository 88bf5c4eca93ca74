#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace loom::corvane::autoops {

// An element of a small XML document that is held whole.
struct XmlElement {
  // Gives the root. Fails on text that is not well-formed or is nested absurdly deep.
  static Result<XmlElement> Parse(std::string_view text);

  // The last child of that name, or an empty element; so lookups chain.
  const XmlElement& operator[](std::string_view child_name) const;

  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // Its own character data, with entity references decoded.
  std::vector<XmlElement> children;
};

}  // namespace loom::corvane::autoops
