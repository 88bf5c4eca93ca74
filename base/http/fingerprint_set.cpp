#include "base/http/fingerprint_set.h"

#include <algorithm>

namespace loom::http {
namespace {

// Room for a sixteenth more than it holds when compacted, three eighths more when grown, which it
// does at 31 of 32 slots full.
constexpr size_t kFullOf32 = 31;
constexpr size_t kFewestHomes = 16;
constexpr size_t kOverflowStep = 64;  // slots added at a time when the last run reaches the end

size_t HomesFor(size_t size, size_t extra_of_16) {
  return std::max(kFewestHomes, size + size * extra_of_16 / 16 + 1);
}

}  // namespace

size_t FingerprintSet::Find(uint64_t fingerprint) const {
  size_t slot = Home(fingerprint);
  while (slot < slots_.size() && slots_[slot] != kEmpty && slots_[slot] < fingerprint) ++slot;
  return slot;
}

bool FingerprintSet::Contains(uint64_t fingerprint) const {
  if (fingerprint == kEmpty) fingerprint = 1;
  if (size_ == 0) return false;
  const size_t slot = Find(fingerprint);
  return slot < slots_.size() && slots_[slot] == fingerprint;
}

bool FingerprintSet::Insert(uint64_t fingerprint) {
  if (fingerprint == kEmpty) fingerprint = 1;
  size_t slot = Find(fingerprint);
  if (slot < slots_.size() && slots_[slot] == fingerprint) return false;
  if ((size_ + 1) * 32 > homes_ * kFullOf32) {
    Rebuild(HomesFor(size_ + 1, 6));
    slot = Find(fingerprint);
  }
  // The run from `slot` moves one slot up, into the first empty slot after it.
  size_t empty = slot;
  while (empty < slots_.size() && slots_[empty] != kEmpty) ++empty;
  if (empty == slots_.size()) {
    // Exactly, where doubling would waste half.
    if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.size() + kOverflowStep);
    slots_.push_back(kEmpty);
  }
  std::copy_backward(slots_.begin() + static_cast<ptrdiff_t>(slot),
                     slots_.begin() + static_cast<ptrdiff_t>(empty),
                     slots_.begin() + static_cast<ptrdiff_t>(empty) + 1);
  slots_[slot] = fingerprint;
  ++size_;
  return true;
}

void FingerprintSet::Compact() {
  if (size_ == 0) {
    slots_ = {};
    homes_ = 0;
  } else if (homes_ > HomesFor(size_, 2)) {
    Rebuild(HomesFor(size_, 1));
  }
}

void FingerprintSet::Rebuild(size_t homes) {
  const std::vector<uint64_t> old = std::move(slots_);
  homes_ = homes;
  // The fingerprints come out in order, so each one goes to its home or just after the one before.
  size_t end = 0;
  for (const uint64_t fingerprint : old) {
    if (fingerprint != kEmpty) end = std::max(Home(fingerprint), end) + 1;
  }
  slots_.assign(std::max(homes_, end), kEmpty);
  end = 0;
  for (const uint64_t fingerprint : old) {
    if (fingerprint == kEmpty) continue;
    const size_t slot = std::max(Home(fingerprint), end);
    slots_[slot] = fingerprint;
    end = slot + 1;
  }
}

}  // namespace loom::http
