/*
 * Appends parser events to the caller's string as compact JSON, with a stack of open containers
 * deciding where commas go. A string or number may come in pieces, so in_scalar_ stays set between
 * them and keeps the comma and opening quote from being written twice.
 */
#include "base/json/text_encoder.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/json/escaped_text.h"

namespace loom::json::internal {
namespace {

// How much of a string is repaired at a time before it is escaped into the output.
constexpr size_t kEscapedPart = 64 * 1024;

}  // namespace

bool TextEncoder::Open(bool object) {
  BeginValue();
  in_scalar_ = false;
  out_ += object ? '{' : '[';
  // The bracket is already in the output, hence the minus one: starting from an empty out_, the
  // outermost container begins at 0.
  open_.push_back({.object = object, .begin = out_.size() - 1});
  return true;
}

bool TextEncoder::Close(char close) {
  out_ += close;
  // Sorting puts equal digests side by side. The outermost object gathers none, so it is never
  // listed as repeating.
  if (std::vector<uint64_t>& keys = open_.back().keys; keys.size() > 1) {
    std::ranges::sort(keys);
    if (std::ranges::adjacent_find(keys) != keys.end()) repeating_.push_back(open_.back().begin);
  }
  open_.pop_back();
  return true;
}

void TextEncoder::WriteKey(std::string key) {
  Container& object = open_.back();
  if (open_.size() == 1) {
    // The comparison is strict, so "a" after "a" clears in_order_ just as "a" after "b" does.
    if (!object.first && !(object.last_key < key)) in_order_ = false;
  } else {
    object.keys.push_back(std::hash<std::string_view>()(key));
  }
  if (!object.first) out_ += ',';
  object.first = false;
  out_ += '"';
  AppendEscaped(key, out_);
  out_ += '"';
  out_ += ':';
  if (open_.size() == 1) object.last_key = std::move(key);
}

void TextEncoder::BeginValue() {
  // In an object the comma goes before the key, in WriteKey, so a member's value needs none.
  if (in_scalar_ || open_.empty() || open_.back().object) return;
  Container& array = open_.back();
  if (!array.first) out_ += ',';
  array.first = false;
}

void TextEncoder::BeginString() {
  if (in_scalar_) return;
  BeginValue();
  in_scalar_ = true;
  out_ += '"';
}

void TextEncoder::Escape(std::string_view piece) {
  for (size_t at = 0; at < piece.size(); at += kEscapedPart) {
    text_.Append(piece.substr(at, kEscapedPart));
    AppendEscaped(text_.TakeSettled(), out_);
  }
}

void TextEncoder::EndString() {
  AppendEscaped(text_.Take(), out_);
  out_ += '"';
  in_scalar_ = false;
}

void TextEncoder::BeginNumber() {
  if (in_scalar_) return;
  BeginValue();
  in_scalar_ = true;
}

bool TextEncoder::EndNumber(Piece last, Code&) {
  BeginNumber();
  out_.append(last.data(), last.size());
  in_scalar_ = false;
  return true;
}

bool TextEncoder::Literal(std::string_view text) {
  BeginValue();
  out_ += text;
  return true;
}

}  // namespace loom::json::internal
