// The inside of a JSON string, as every writer of JSON here spells it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace loom::json {

// Appends `text` with the bytes that a JSON string may not hold as they are escaped: a quote, a
// backslash and the control bytes. Quotes around it and the repair of broken bytes are the
// caller's.
void AppendEscaped(std::string_view text, std::string& out);
// The length of what AppendEscaped appends for `text`.
size_t EscapedSize(std::string_view text);

}  // namespace loom::json
