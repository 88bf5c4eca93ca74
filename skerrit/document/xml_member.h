#pragma once

#include "base/xml/reader.h"
#include "skerrit/document/limits.h"
#include "skerrit/document/zip_archive.h"

namespace loom::skerrit::document {

// Streams `member` through `handler`, which may collect as much text as a document may have.
inline Result<void> ReadXml(ZipMember& member, xml::Handler& handler) {
  return xml::Read([&](std::span<char> buffer) { return member.Read(buffer); }, handler,
                   kMaxTextBytes);
}

}  // namespace loom::skerrit::document
