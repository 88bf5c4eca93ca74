/*
 * Parses a multipart/form-data body as it streams in. `ParseMultipart` takes the boundary from the
 * content type and runs a `FormParser`, which alternates between a part's head and its content.
 * All bytes come through one `Scanner`, which finds markers even where they are split between
 * pieces. Text fields gather in memory under a common limit, while files go through `Store`, which
 * decides when one moves to disk. The first error from the source, a limit or a file ends the
 * parse.
 */
#include "base/http/multipart.h"

#include <map>
#include <utility>

#include "base/core/text.h"
#include "base/http/wire/escape.h"
#include "base/http/wire/headers.h"

namespace loom::http {
namespace {

constexpr size_t kMaxParts = 1000;
constexpr size_t kMaxPartHeadBytes = 16 << 10;
constexpr size_t kMaxValueBytes = size_t{32} << 20;  // Of all text fields together.

using Sink = std::function<Result<void>(std::string_view)>;

// Takes a token or a quoted string off the front of `text`, up to and with the next ";".
std::string TakeParameterValue(std::string_view& text) {
  std::string value;
  bool quoted = false;
  size_t i = 0;
  for (; i < text.size() && (quoted || text[i] != ';'); ++i) {
    // Other backslashes stay, because some browsers send Windows paths unescaped.
    const bool escapes = quoted && (text.substr(i, 2) == "\\\"" || text.substr(i, 2) == "\\\\");
    if (escapes) {
      value += text[++i];
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (quoted || text[i] != ' ') {
      value += text[i];
    }
  }
  // At the end of the text there is no ";" to skip, and `i + 1` would exceed the size.
  text.remove_prefix(std::min(i + 1, text.size()));
  return value;
}

// The parameters of a field like `form-data; name="file"`, by their names in lower case.
std::map<std::string, std::string> ParseParameters(std::string_view field) {
  std::map<std::string, std::string> parameters;
  // Drops what stands before the first ";", such as `form-data`, which is not a parameter.
  TakeParameterValue(field);
  for (size_t equals = 0; (equals = field.find('=')) != std::string_view::npos;) {
    std::string name = ToLower(Trim(field.substr(0, equals)));
    field.remove_prefix(equals + 1);
    // Of parameters with the same name the first stays, since `emplace` does not overwrite.
    parameters.emplace(std::move(name), TakeParameterValue(field));
  }
  return parameters;
}

// Prefers the extended form, `filename*=UTF-8''%E6%96%87.txt`.
std::string FileName(std::map<std::string, std::string>& disposition) {
  const std::string& extended = disposition["filename*"];
  // The name follows the last quote mark, after the character set and language. If it cannot be
  // unescaped, the plain `filename` is used instead.
  if (const size_t quote = extended.rfind('\''); quote != std::string::npos) {
    if (auto name = PathUnescape(extended.substr(quote + 1))) return *std::move(name);
  }
  return disposition["filename"];
}

// Splits a stream at markers without holding more than a piece of it.
class Scanner {
 public:
  // The line break lets the first boundary be found like all the others.
  explicit Scanner(const BodySource& source) : source_(source), pending_("\r\n") {}

  // Hands `sink` everything before `marker` and skips the marker.
  Result<void> CopyUntil(std::string_view marker, const Sink& sink) {
    size_t found = 0;
    while ((found = pending_.find(marker)) == std::string::npos) {
      // The last bytes may be the start of a marker whose rest comes with the next piece, so one
      // byte less than the marker is kept back. With a marker of 6 bytes and 10 pending, 5 are
      // handed on and 5 stay; with 3 pending, all stay.
      const size_t safe = pending_.size() - std::min(pending_.size(), marker.size() - 1);
      TRY(sink(std::string_view(pending_).substr(0, safe)));
      pending_.erase(0, safe);
      TRY(Refill());
    }
    TRY(sink(std::string_view(pending_).substr(0, found)));
    pending_.erase(0, found + marker.size());
    return {};
  }

  Result<std::string> ReadUntil(std::string_view marker, size_t max_bytes) {
    std::string text;
    TRY(CopyUntil(marker, [&](std::string_view bytes) -> Result<void> {
      if (text.size() + bytes.size() > max_bytes) return Errorf("multipart: message too large");
      text += bytes;
      return {};
    }));
    return text;
  }

  // Only looks ahead: the text stays pending, to be read as part of what follows.
  Result<bool> ContinuesWith(std::string_view text) {
    while (pending_.size() < text.size()) TRY(Refill());
    return pending_.starts_with(text);
  }

 private:
  Result<void> Refill() {
    const std::string piece = TRY(source_());
    if (piece.empty()) return Errorf("multipart: unexpected EOF");
    pending_ += piece;
    return {};
  }

  // Not a copy, so the source must outlive the scanner.
  const BodySource& source_;
  std::string pending_;
};

class FormParser {
 public:
  FormParser(std::string_view boundary, const BodySource& source, size_t memory_bytes)
      : delimiter_(fmt::format("\r\n--{}", boundary)),
        scanner_(source),
        memory_left_(memory_bytes) {}

  // Moves the form out, so a parser serves for one call.
  Result<Form> Parse() && {
    // Whatever stands before the first boundary is dropped.
    TRY(scanner_.CopyUntil(delimiter_, [](std::string_view) { return Result<void>(); }));
    // A boundary followed by "--" is the last one. Since this is asked before the count is
    // checked, a form of exactly `kMaxParts` parts still passes.
    for (size_t parts = 0; !TRY(scanner_.ContinuesWith("--")); ++parts) {
      if (parts == kMaxParts) return Errorf("multipart: message too large");
      TRY(ReadPart());
    }
    return std::move(form_);
  }

 private:
  Result<Headers> ReadPartHead() {
    const std::string head = TRY(scanner_.ReadUntil("\r\n\r\n", kMaxPartHeadBytes));
    Headers headers;
    // The head begins with the line break that ends the boundary's line, so the first line here is
    // empty and is skipped for want of a colon. That break also lets a part without any fields end
    // its head at once.
    for (const std::string_view line : Split(head, "\r\n")) {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      headers.Add(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    return headers;
  }

  Result<void> ReadPart() {
    const Headers head = TRY(ReadPartHead());
    auto disposition = ParseParameters(head.Get("Content-Disposition"));
    const std::string filename = FileName(disposition);
    // A part without a file name, or with an empty one, counts as a text field.
    if (filename.empty()) {
      std::string value = TRY(scanner_.ReadUntil(delimiter_, value_bytes_left_));
      value_bytes_left_ -= value.size();
      form_.values.emplace(disposition["name"], std::move(value));
      return {};
    }
    UploadedFile file(filename, std::string(head.Get("Content-Type")));
    TRY(scanner_.CopyUntil(delimiter_, [&](std::string_view bytes) { return Store(bytes, file); }));
    form_.files.emplace(disposition["name"], std::move(file));
    return {};
  }

  Result<void> Store(std::string_view bytes, UploadedFile& file) {
    // The file that would overrun the budget is the one that moves to disk, and it gives back what
    // it held. With 4 bytes left, a file of 6 and a piece of 5, the budget returns to 10 for later
    // files, and the piece goes to disk uncharged.
    if (!file.spilled() && bytes.size() > memory_left_) {
      memory_left_ += static_cast<size_t>(file.size());
      TRY(file.Spill());
    }
    if (!file.spilled()) memory_left_ -= bytes.size();
    return file.Append(bytes);
  }

  const std::string delimiter_;
  Scanner scanner_;
  size_t memory_left_;
  size_t value_bytes_left_ = kMaxValueBytes;
  Form form_;
};

}  // namespace

Result<Form> ParseMultipart(std::string_view content_type, const BodySource& source,
                            size_t memory_bytes) {
  if (!ToLower(content_type).starts_with("multipart/form-data")) {
    return Errorf("request Content-Type isn't multipart/form-data");
  }
  // Read from the original text, not the lowered one, because boundaries are case-sensitive.
  const std::string boundary = ParseParameters(content_type)["boundary"];
  if (boundary.empty()) return Errorf("no multipart boundary param in Content-Type");
  return FormParser(boundary, source, memory_bytes).Parse();
}

}  // namespace loom::http
