/*
 * Fills a typed value from a parsed Json tree by walking the tree and the type's Codec in step.
 * Read picks a branch by the codec's shape and calls itself for elements, struct fields and
 * optionals, handing down an untyped pointer to the place to fill. A value that does not fit is
 * recorded and the walk goes on. The walk shares a path of struct keys, which names the failing
 * place, and one slot for the first problem.
 */
#include "base/json/decode.h"

#include <utility>

#include "base/core/utf8.h"
#include "base/json/encoded_object.h"
#include "base/json/escaped_text.h"
#include "base/json/problem_text.h"
#include "base/json/scan.h"

namespace loom::json {
namespace {

std::string_view NameOf(Shape shape) {
  switch (shape) {
    case Shape::kBool:
      return "bool";
    case Shape::kInteger:
    case Shape::kDuration:
      return "integer";
    case Shape::kFloat:
      return "number";
    case Shape::kString:
      return "string";
    case Shape::kTime:
      return "time";
    case Shape::kList:
      return "array";
    case Shape::kMap:
    case Shape::kStruct:
    case Shape::kEncodedObject:
      return "object";
    default:
      return "value";
  }
}

// Names the value without quoting text, which may be a secret.
std::string Describe(const Json& value) {
  if (value.IsNumber()) return internal::NumberFound(value.NumberText());
  if (value.IsBool()) return "bool";
  if (value.IsString()) return "string";
  return value.IsArray() ? "array" : "object";
}

// Nothing checks this cast: the codec's shape alone tells the target's type, so the two must be
// passed together.
template <typename T>
T& As(void* target) {
  return *static_cast<T*>(target);
}

}  // namespace

namespace internal {

std::string NumberFound(std::string_view text) {
  constexpr size_t kShownDigits = 32;
  return fmt::format("number {}", text.substr(0, kShownDigits));
}

// Struct keys alone make up the path, so a bad page in the second item of pages reads as field
// pages.page, with no index.
std::string PlaceOf(std::span<const std::string_view> path) {
  return path.empty() ? "value" : fmt::format("field {}", fmt::join(path, "."));
}

std::string WrongTypeText(std::string_view found, std::string_view place, Shape shape) {
  return fmt::format("cannot unmarshal {} into {} of type {}", found, place, NameOf(shape));
}

// Walks a value and a codec side by side.
class Decoder {
 public:
  // `document` is the text that the value was parsed from, or empty.
  explicit Decoder(std::string_view document) : document_(document) {}

  std::optional<Problem> Run(const Json& source, const Codec& codec, void* target) && {
    Read(source, codec, target);
    return std::move(problem_);
  }
  // The same over a tree of the decoder's own, which nobody reads after: a member that takes a
  // Json takes its value out of it rather than a copy, so that a long one is not held twice.
  std::optional<Problem> Run(Json&& source, const Codec& codec, void* target) && {
    owns_source_ = true;
    Read(source, codec, target);
    return std::move(problem_);
  }

 private:
  // The first three shapes come before the tests for embedded text and null because they deal with
  // both themselves: a null for a Json member is stored there as a Json null.
  void Read(const Json& source, const Codec& codec, void* target) {
    if (codec.shape == Shape::kRaw) {
      As<RawJson>(target) = RawJson(BytesOf(source));
    } else if (codec.shape == Shape::kEncodedObject) {
      ReadEncodedObject(source, As<EncodedObject>(target));
    } else if (codec.shape == Shape::kAny) {
      if (owns_source_) {
        // The flag is set by the Run that takes a Json&&, so this tree is the decoder's to empty.
        // Without the flag a caller's tree would lose its value here.
        As<Json>(target) = std::move(const_cast<Json&>(source));  // Not read again.
      } else {
        As<Json>(target) = source;
      }
    } else if (source.kind() == Json::Kind::kRaw) {
      // The encoded text lives until this call returns, which covers the inner decoder's views
      // into it.
      ReadEmbedded(source.Encode(), codec, target);
    } else if (source.IsNull()) {
      ReadNull(codec, target);
    } else if (!ReadValue(source, codec, target)) {
      Report(Problem::Kind::kWrongType, codec,
             WrongTypeText(Describe(source), Place(), codec.shape));
    }
  }

  // As a JsonMap is read, and then encoded.
  void ReadEncodedObject(const Json& source, EncodedObject& target) {
    JsonMap map;
    Read(source, kCodec<JsonMap>, &map);
    target.text_ = map.empty() ? std::string() : TakeObject(std::move(map)).Encode();
  }

  void ReadEmbedded(std::string_view text, const Codec& codec, void* target) {
    // The text becomes the inner decoder's document, so raw members are cut out of it. The copied
    // path makes an inner problem name its place from the outermost struct, and a problem already
    // met outside wins over it.
    Decoder inner(text);
    inner.path_ = path_;
    auto problem = std::move(inner).Run(Json::ParseOrNull(text), codec, target);
    if (!problem_) problem_ = std::move(problem);
  }

  static void ReadNull(const Codec& codec, void* target) {
    if (codec.clear != nullptr) codec.clear(target);
    // In optional<optional<T>> the outer one says that the key was there.
    if (codec.shape == Shape::kOptional && codec.element->shape == Shape::kOptional) {
      codec.add(target, {});
    }
  }

  // Returns false when the source is of a kind that the target cannot take.
  bool ReadValue(const Json& source, const Codec& codec, void* target) {
    // False makes Read report kWrongType. A string that is no valid time still gives true, because
    // ReadTime has already reported it as kBadValue.
    switch (codec.shape) {
      case Shape::kBool:
        if (source.IsBool()) As<bool>(target) = source.Bool();
        return source.IsBool();
      case Shape::kString:
        if (!source.IsString()) return false;
        if (codec.appends_encoding) {
          std::string& out = As<std::string>(target);
          out += '"';
          AppendEscaped(source.StringView(), out);
          out += '"';
        } else {
          As<std::string>(target) = source.String();
        }
        return true;
      case Shape::kInteger:
      case Shape::kFloat:
        // The kind is not tested first, so set_number has to refuse whatever is no fitting number:
        // 2147483648 for an int32_t gives false.
        return codec.set_number(source.NumberText(), target);
      case Shape::kDuration:
        return ReadDuration(source, As<Duration>(target));
      case Shape::kTime:
        if (source.IsString()) ReadTime(source, As<Time>(target));
        return source.IsString();
      case Shape::kOptional:
        Read(source, *codec.element, codec.add(target, {}));
        return true;
      case Shape::kList:
      case Shape::kMap:
        return ReadElements(source, codec, target);
      case Shape::kStruct:
        if (source.IsObject()) ReadFields(source, codec.schema(), target);
        return source.IsObject();
      default:
        if (codec.read != nullptr) ReadCustom(source, codec, target);
        return codec.read != nullptr;
    }
  }

  static bool ReadDuration(const Json& source, Duration& target) {
    // Starts from the present count, so a refusal that leaves the number alone leaves the target
    // alone too.
    int64_t nanoseconds = target.count();
    const bool read = kCodec<int64_t>.set_number(source.NumberText(), &nanoseconds);
    target = Duration(nanoseconds);
    return read;
  }

  void ReadTime(const Json& source, Time& target) {
    if (const auto time = Time::ParseRfc3339(source.String())) {
      target = *time;
    } else {
      ReportBadValue(kCodec<Time>, time.error());
    }
  }

  void ReadCustom(const Json& source, const Codec& codec, void* target) {
    if (const auto read = codec.read(source, target); !read) ReportBadValue(codec, read.error());
  }

  bool ReadElements(const Json& source, const Codec& codec, void* target) {
    // Tested before clear, so a value of the wrong kind leaves the old elements in place.
    if (codec.shape == Shape::kList ? !source.IsArray() : !source.IsObject()) return false;
    codec.clear(target);
    // The pointer from add is used up before the next add, which may move the elements of a
    // vector.
    for (const Json& item : source.items()) Read(item, *codec.element, codec.add(target, {}));
    for (const auto& [key, value] : source.members()) {
      Read(value, *codec.element, codec.add(target, key));
    }
    return true;
  }

  void ReadFields(const Json& source, const Schema& schema, void* target) {
    for (const auto& [key, value] : source.members()) {
      const Field* field = schema.Find(key);
      if (field == nullptr || !field->read) continue;
      // Pushed and popped around one read, so a problem found below names this key and the next
      // field starts from the parent's path.
      path_.push_back(field->key);
      Read(value, *field->codec, field->In(target));
      path_.pop_back();
    }
  }

  std::string BytesOf(const Json& source) {
    // With no document to cut from, the value is encoded afresh. Otherwise its ordinal is its
    // index in the spans, which are found once and reused.
    if (document_.empty()) return source.Encode();
    if (spans_.empty()) spans_ = ValueSpans(document_);
    return RepairUtf8(spans_[source.ordinal_]);
  }

  std::string Place() const { return PlaceOf(path_); }

  void ReportBadValue(const Codec& codec, const Error& error) {
    Report(Problem::Kind::kBadValue, codec, fmt::format("invalid {}: {}", Place(), error.text()));
  }

  void Report(Problem::Kind kind, const Codec& codec, std::string text) {
    // Later problems are dropped, so the first one met stands. Its path is copied to strings
    // because the shared one changes as the walk goes on.
    if (problem_) return;
    problem_ = Problem{.kind = kind,
                       .text = std::move(text),
                       .path = {path_.begin(), path_.end()},
                       .expected = codec.shape};
  }

  const std::string_view document_;
  bool owns_source_ = false;
  std::vector<std::string_view> spans_;  // Of the document; found when first needed.
  std::vector<std::string_view> path_;
  std::optional<Problem> problem_;
};

}  // namespace internal

Error Problem::ToError() const { return Error(text); }

size_t UsableValues(const Codec& codec) {
  switch (codec.shape) {
    case Shape::kOptional:
      return UsableValues(*codec.element);
    case Shape::kStruct: {
      size_t count = 1;
      for (const Field& field : codec.schema().fields()) {
        if (!field.read) continue;
        const size_t inner = UsableValues(*field.codec);
        // Passes on an inner SIZE_MAX as well, since count is at least 1: one list among the
        // members makes the whole struct unbounded.
        if (inner > SIZE_MAX - count) return SIZE_MAX;
        count += inner;
      }
      return count;
    }
    // Answered without a look at the element, which also ends the recursion for a struct that
    // holds a list of itself.
    case Shape::kList:
    case Shape::kMap:
    case Shape::kAny:
    case Shape::kRaw:
    case Shape::kEncodedObject:
      return SIZE_MAX;
    case Shape::kCustom:
      return codec.read != nullptr ? SIZE_MAX : 1;
    default:
      return 1;
  }
}

std::optional<Problem> DecodeValue(const Json& source, const Codec& codec, void* target) {
  // The empty document makes raw members take the tree's encoding, and the const source picks the
  // Run that copies.
  return internal::Decoder({}).Run(source, codec, target);
}

}  // namespace loom::json
