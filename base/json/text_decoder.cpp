// Decoding JSON text straight into a typed value, over Boost.JSON's event parser: what the type
// has no member for is passed over without being kept, so that the memory spent follows what the
// type reads rather than what the text holds.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "base/core/repaired_text.h"
#include "base/core/utf8.h"
#include "base/json/decode.h"
#include "base/json/encoded_object.h"
#include "base/json/problem_text.h"
#include "base/json/raw.h"
#include "base/json/scan.h"
#include "base/json/text_encoder.h"
#include "base/json/tree_builder.h"

namespace loom::json {
namespace internal {
namespace {

template <typename T>
T& As(void* target) {
  return *static_cast<T*>(target);
}

// Where one value of the document goes; a null codec passes the value over.
struct Slot {
  const Codec* codec = nullptr;
  void* target = nullptr;
};

// Field keys are short; a longer key needs no more of its bytes to be known for none of them.
constexpr size_t kLongestFieldKey = 256;

}  // namespace

// The parser's handler. Its public names are the ones that the parser calls.
class TextDecoder : public EventHandler {
 public:
  // `document` is the text as sent, which RawJson members copy.
  TextDecoder(std::string_view document, const Codec& codec, void* target, size_t max_values)
      : root_{&codec, target}, max_values_(max_values), spans_(document) {}

  // NOLINTBEGIN(readability-identifier-naming)
  bool on_array_begin(Code& code) { return Open(false, code); }
  bool on_array_end(size_t size, Code& code) { return Close(size, false, code); }
  bool on_object_begin(Code& code) { return Open(true, code); }
  bool on_object_end(size_t size, Code& code) { return Close(size, true, code); }
  bool on_key_part(Piece piece, size_t size, Code& code) {
    if (tree_) return tree_->on_key_part(piece, size, code);
    if (encoder_) return encoder_->on_key_part(piece, size, code);
    GatherKey(piece);
    return true;
  }
  bool on_key(Piece last, size_t size, Code& code) {
    if (tree_) return tree_->on_key(last, size, code);
    if (encoder_) return encoder_->on_key(last, size, code);
    GatherKey(last);
    TakeKey();
    return true;
  }
  bool on_string_part(Piece piece, size_t size, Code& code) {
    if (!BeginScalar(code, Scalar::kString)) return false;
    if (tree_) return tree_->on_string_part(piece, size, code);
    if (encoder_) return encoder_->on_string_part(piece, size, code);
    Gather(piece);
    return true;
  }
  bool on_string(Piece last, size_t size, Code& code) {
    if (!BeginScalar(code, Scalar::kString)) return false;
    in_scalar_ = false;
    if (tree_) return tree_->on_string(last, size, code) && EndTree();
    if (encoder_) {
      const bool written = encoder_->on_string(last, size, code);
      if (encoder_depth_ == 0) encoder_.reset();  // a text of its own
      return written;
    }
    Gather(last);
    ReadString();
    return true;
  }
  bool on_number_part(Piece piece, Code& code) {
    if (!BeginScalar(code, Scalar::kNumber)) return false;
    if (tree_) return tree_->on_number_part(piece, code);
    if (encoder_) return encoder_->on_number_part(piece, code);
    Gather(piece);
    return true;
  }
  bool on_int64(int64_t, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_uint64(uint64_t, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_double(double, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_bool(bool flag, Code& code) {
    if (!BeginScalar(code, Scalar::kBool)) return false;
    in_scalar_ = false;
    if (tree_) return tree_->on_bool(flag, code) && EndTree();
    if (encoder_) return encoder_->on_bool(flag, code);
    ReadBool(flag);
    return true;
  }
  bool on_null(Code& code) {
    if (!Count(code)) return false;
    if (tree_) return tree_->on_null(code);
    if (encoder_) return encoder_->on_null(code);
    ReadNull(NextSlot());
    return true;
  }
  // NOLINTEND(readability-identifier-naming)

  bool passed_max_values() const { return passed_max_values_; }
  std::optional<Problem> TakeProblem() { return std::move(problem_); }

 private:
  enum class Kind { kStruct, kList, kMap, kSkip };
  enum class Scalar { kString, kNumber, kBool };

  // An open container of the document.
  struct Frame {
    Kind kind;
    Slot slot;
    const Field* field = nullptr;  // Of a struct: the member that its latest key names.
    std::string key;               // Of a map: its latest key, until its value takes it.
  };

  // ---- Values as they begin ----

  bool Count(Code& code) {
    if (++begun_ <= max_values_) return true;
    passed_max_values_ = true;
    code = boost::json::error::exception;  // Any code stops the parser; the flag says why.
    return false;
  }

  // Where the value that begins now goes, before an optional is filled: the first value of the
  // document goes to the target, the others where their container says.
  Slot NextSlot() {
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    // A container that is passed over has no codec.
    switch (frame.kind) {
      case Kind::kStruct:
        if (frame.field == nullptr || !frame.field->read) return {};
        return {frame.field->codec, frame.field->In(frame.slot.target)};
      case Kind::kList:
        return {frame.slot.codec->element, frame.slot.codec->add(frame.slot.target, {})};
      case Kind::kMap:
        return {frame.slot.codec->element,
                frame.slot.codec->add(frame.slot.target, std::exchange(frame.key, {}))};
      default:
        return {};
    }
  }

  // The slot of a value that is not null: an optional holds one.
  static Slot Filled(Slot slot) {
    while (slot.codec != nullptr && slot.codec->shape == Shape::kOptional) {
      slot = {slot.codec->element, slot.codec->add(slot.target, {})};
    }
    return slot;
  }

  // Whether the slot takes the value whole, as a Json that the tree builder makes.
  static bool TakesTree(const Slot& slot) {
    return slot.codec != nullptr && (slot.codec->shape == Shape::kAny ||
                                     (slot.codec->shape == Shape::kCustom && slot.codec->read));
  }

  // Begins the value in `slot`: a raw member notes where it lies, a tree is begun. Returns false
  // when the value is to be read here instead.
  bool BeginWhole(const Slot& slot) {
    if (slot.codec != nullptr && slot.codec->shape == Shape::kRaw) {
      ReadRaw(slot);
      return true;
    }
    if (!TakesTree(slot)) return false;
    tree_.emplace();
    tree_slot_ = slot;
    return true;
  }

  bool Open(bool object, Code& code) {
    if (!Count(code)) return false;
    if (tree_) {
      ++tree_depth_;
      return object ? tree_->on_object_begin(code) : tree_->on_array_begin(code);
    }
    if (encoder_) {
      ++encoder_depth_;
      return object ? encoder_->on_object_begin(code) : encoder_->on_array_begin(code);
    }
    const Slot slot = Filled(NextSlot());
    if (slot.codec != nullptr && slot.codec->shape == Shape::kEncodedObject) {
      if (!object) {
        ReportWrongType("array", kCodec<JsonMap>);  // as a map refuses it
        frames_.push_back({.kind = Kind::kSkip});
        return true;
      }
      BeginEncoding(As<EncodedObject>(slot.target));
      return encoder_->on_object_begin(code);
    }
    if (BeginWhole(slot)) {
      if (tree_) {
        tree_depth_ = 1;
        return object ? tree_->on_object_begin(code) : tree_->on_array_begin(code);
      }
      frames_.push_back({.kind = Kind::kSkip});
      return true;
    }
    if (slot.codec == nullptr) {
      frames_.push_back({.kind = Kind::kSkip});
      return true;
    }
    const Shape shape = slot.codec->shape;
    if (object && (shape == Shape::kStruct || shape == Shape::kMap)) {
      if (shape == Shape::kMap) slot.codec->clear(slot.target);
      frames_.push_back(
          {.kind = shape == Shape::kStruct ? Kind::kStruct : Kind::kMap, .slot = slot});
    } else if (!object && shape == Shape::kList) {
      slot.codec->clear(slot.target);
      frames_.push_back({.kind = Kind::kList, .slot = slot});
    } else {
      ReportWrongType(object ? "object" : "array", *slot.codec);
      frames_.push_back({.kind = Kind::kSkip});
    }
    return true;
  }

  bool Close(size_t size, bool object, Code& code) {
    if (tree_) {
      const bool closed =
          object ? tree_->on_object_end(size, code) : tree_->on_array_end(size, code);
      return closed && (--tree_depth_ > 0 || EndTree());
    }
    if (encoder_) {
      const bool closed =
          object ? encoder_->on_object_end(size, code) : encoder_->on_array_end(size, code);
      if (--encoder_depth_ == 0) EndEncoding();
      return closed;
    }
    frames_.pop_back();
    return true;
  }

  // A string or number may come in several pieces; the first of them begins it.
  bool BeginScalar(Code& code, Scalar scalar) {
    if (in_scalar_) return true;
    in_scalar_ = true;
    keep_ = 0;
    if (!Count(code)) return false;
    if (tree_ || encoder_) return true;
    scalar_ = Filled(NextSlot());
    // Refused as a map refuses it; nothing is written to the target.
    if (scalar_.codec != nullptr && scalar_.codec->shape == Shape::kEncodedObject) {
      scalar_.codec = &kCodec<JsonMap>;
    }
    if (BeginWhole(scalar_)) {
      if (!tree_) scalar_ = {};
      return true;
    }
    if (scalar == Scalar::kString && scalar_.codec != nullptr && scalar_.codec->appends_encoding) {
      std::string& out = As<std::string>(std::exchange(scalar_, {}).target);
      // And a byte more, for what closes a list of such texts after the last.
      Reserve(out, RepairedUtf8Size(spans_.SpanOf(begun_ - 1)) + 1);
      encoder_.emplace(out);
      return true;
    }
    keep_ = scalar_.codec == nullptr ? 0 : KeptBytes(scalar, scalar_.codec->shape);
    return true;
  }

  // How much of a scalar's text the shape reads: a value of another kind is only named, a number
  // by its first digits.
  static size_t KeptBytes(Scalar scalar, Shape shape) {
    constexpr size_t kNamedDigits = 32;
    switch (scalar) {
      case Scalar::kString:
        return shape == Shape::kString || shape == Shape::kTime ? SIZE_MAX : 0;
      case Scalar::kNumber:
        return shape == Shape::kInteger || shape == Shape::kFloat || shape == Shape::kDuration
                   ? SIZE_MAX
                   : kNamedDigits;
      default:
        return 0;
    }
  }

  bool EndNumber(Piece last, Code& code) {
    if (!BeginScalar(code, Scalar::kNumber)) return false;
    in_scalar_ = false;
    if (tree_) return tree_->on_double(0, last, code) && EndTree();
    if (encoder_) return encoder_->on_double(0, last, code);
    Gather(last);
    ReadNumber();
    return true;
  }

  // A tree's value has ended where its outermost container closes, or with the scalar that it is.
  bool EndTree() {
    if (tree_depth_ > 0) return true;
    Json value = tree_->TakeRoot();
    tree_.reset();
    const Slot slot = std::exchange(tree_slot_, {});
    if (slot.codec->shape == Shape::kAny) {
      As<Json>(slot.target) = std::move(value);
    } else if (const auto read = slot.codec->read(value, slot.target); !read) {
      ReportBadValue(*slot.codec, read.error());
    }
    return true;
  }

  // An object kept as its text is written into it as it comes, with room for all of it at once:
  // its bytes as they stand, repaired, are as many as its text can take.
  void BeginEncoding(EncodedObject& target) {
    target.text_.clear();
    Reserve(target.text_, RepairedUtf8Size(spans_.SpanOf(begun_ - 1)));
    encoded_ = &target;
    encoder_.emplace(target.text_);
    encoder_depth_ = 1;
  }

  void EndEncoding() {
    const bool in_order = encoder_->in_order();
    std::vector<size_t> repeating = encoder_->TakeRepeating();
    encoder_.reset();
    std::exchange(encoded_, nullptr)->Settle(in_order, std::move(repeating));
  }

  // Room for `more` bytes at once, so that a long text is not moved as the output outgrows
  // itself; and no less than twice what there is, so that many short ones are not moved each time.
  static void Reserve(std::string& out, size_t more) {
    if (out.capacity() - out.size() < more)
      out.reserve(std::max(out.size() + more, 2 * out.size()));
  }

  // ---- Keys and texts ----

  void GatherKey(Piece piece) {
    if (frames_.empty()) return;
    const Kind kind = frames_.back().kind;
    if (kind == Kind::kMap) {
      text_.Append(piece);
    } else if (kind == Kind::kStruct && text_.size() <= kLongestFieldKey) {
      text_.Append(piece.substr(0, kLongestFieldKey + 1 - text_.size()));
    }
  }

  void TakeKey() {
    std::string key = TakeText();
    Frame& frame = frames_.back();
    if (frame.kind == Kind::kStruct) {
      frame.field = key.size() <= kLongestFieldKey ? frame.slot.codec->schema().Find(key) : nullptr;
    } else if (frame.kind == Kind::kMap) {
      frame.key = std::move(key);
    }
  }

  // Only what a slot reads is kept.
  void Gather(Piece piece) {
    if (text_.size() < keep_) text_.Append(piece.substr(0, keep_ - text_.size()));
  }

  std::string TakeText() { return text_.Take(); }

  // ---- Scalars as they end ----

  void ReadString() {
    const Slot slot = std::exchange(scalar_, {});
    if (slot.codec == nullptr) return;
    if (slot.codec->shape == Shape::kString) {
      As<std::string>(slot.target) = TakeText();
    } else if (slot.codec->shape == Shape::kTime) {
      const auto time = Time::ParseRfc3339(TakeText());
      if (time) {
        As<Time>(slot.target) = *time;
      } else {
        ReportBadValue(*slot.codec, time.error());
      }
    } else {
      text_.Clear();
      ReportWrongType("string", *slot.codec);
    }
  }

  void ReadNumber() {
    const Slot slot = std::exchange(scalar_, {});
    if (slot.codec == nullptr) return;
    const std::string text = text_.Take();
    const Shape shape = slot.codec->shape;
    bool read = false;
    if (shape == Shape::kInteger || shape == Shape::kFloat) {
      read = slot.codec->set_number(text, slot.target);
    } else if (shape == Shape::kDuration) {
      int64_t nanoseconds = 0;
      read = kCodec<int64_t>.set_number(text, &nanoseconds);
      if (read) As<Duration>(slot.target) = Duration(nanoseconds);
    }
    if (!read) ReportWrongType(NumberFound(text), *slot.codec);
  }

  void ReadBool(bool flag) {
    const Slot slot = std::exchange(scalar_, {});
    if (slot.codec == nullptr) return;
    if (slot.codec->shape == Shape::kBool) {
      As<bool>(slot.target) = flag;
    } else {
      ReportWrongType("bool", *slot.codec);
    }
  }

  void ReadNull(const Slot& slot) {
    if (slot.codec == nullptr) return;
    const Codec& codec = *slot.codec;
    if (codec.shape == Shape::kRaw) {
      ReadRaw(slot);
    } else if (codec.shape == Shape::kAny) {
      As<Json>(slot.target) = Json();
    } else {
      if (codec.clear != nullptr) codec.clear(slot.target);
      // In optional<optional<T>> the outer one says that the key was there.
      if (codec.shape == Shape::kOptional && codec.element->shape == Shape::kOptional) {
        codec.add(slot.target, {});
      }
    }
  }

  // The value that has just begun, as its bytes stand.
  void ReadRaw(const Slot& slot) {
    As<RawJson>(slot.target) = RawJson(RepairUtf8(spans_.SpanOf(begun_ - 1)));
  }

  // ---- Problems ----

  std::vector<std::string_view> Path() const {
    std::vector<std::string_view> path;
    for (const Frame& frame : frames_) {
      if (frame.kind == Kind::kStruct && frame.field != nullptr) path.push_back(frame.field->key);
    }
    return path;
  }

  void ReportWrongType(std::string_view found, const Codec& codec) {
    if (problem_) return;
    Report(Problem::Kind::kWrongType, codec, WrongTypeText(found, PlaceOf(Path()), codec.shape));
  }

  void ReportBadValue(const Codec& codec, const Error& error) {
    if (problem_) return;
    Report(Problem::Kind::kBadValue, codec,
           fmt::format("invalid {}: {}", PlaceOf(Path()), error.text()));
  }

  void Report(Problem::Kind kind, const Codec& codec, std::string text) {
    const std::vector<std::string_view> path = Path();
    problem_ = Problem{.kind = kind,
                       .text = std::move(text),
                       .path = {path.begin(), path.end()},
                       .expected = codec.shape};
  }

  const Slot root_;
  const size_t max_values_;
  SpanCursor spans_;
  size_t begun_ = 0;
  bool passed_max_values_ = false;
  std::vector<Frame> frames_;
  // The string or number under way, and the pieces of it, or of a key, that are kept.
  bool in_scalar_ = false;
  Slot scalar_;
  size_t keep_ = 0;    // How many bytes of it are kept.
  RepairedText text_;  // Repaired as it comes, so that a broken text is never held twice.
  // A value that its slot takes as a Json, while it is being built.
  std::optional<TreeBuilder> tree_;
  Slot tree_slot_;
  size_t tree_depth_ = 0;
  // An object that its slot keeps as its text, while it is being written.
  std::optional<TextEncoder> encoder_;
  EncodedObject* encoded_ = nullptr;
  size_t encoder_depth_ = 0;
  std::optional<Problem> problem_;
};

}  // namespace internal

std::optional<Problem> DecodeText(std::string_view text, const Codec& codec, void* target,
                                  size_t max_values) {
  using internal::TextDecoder;
  bool too_many = false;
  const auto decoded = internal::ParseMended(
      text.empty() ? "" : text, [&](std::string_view document) -> Result<std::optional<Problem>> {
        boost::json::basic_parser<TextDecoder> parser(internal::ParseOptions(), text, codec, target,
                                                      max_values);
        const auto parsed = internal::ParseWhole(parser, document);
        too_many = parser.handler().passed_max_values();
        if (!parsed && !too_many) return parsed.error();
        return parser.handler().TakeProblem();
      });
  if (too_many) {
    return Problem{.kind = Problem::Kind::kTooManyValues,
                   .text = fmt::format("the document holds more than {} values", max_values)};
  }
  if (!decoded) return Problem{.kind = Problem::Kind::kSyntax, .text = decoded.error().text()};
  return *decoded;
}

}  // namespace loom::json
