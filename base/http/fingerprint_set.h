#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loom::http {

// A set of 64-bit fingerprints, which must be uniform, in little more than their eight bytes: once
// compacted, 16 of every 17 slots are full, about 8.5 bytes a fingerprint. A lookup or an insertion
// still touches only a few neighbouring slots. Not thread-safe.
//
// The slots hold the fingerprints in ascending order, each at or after its home slot, which is the
// fingerprint scaled to the number of homes, with no empty slot between a home and its fingerprint.
// A search thus starts at the home and stops at the first empty slot or larger fingerprint.
class FingerprintSet {
 public:
  bool Contains(uint64_t fingerprint) const;

  // False when `fingerprint` is held already. Zero is held as one.
  bool Insert(uint64_t fingerprint);

  // Packs the set tight, once it takes few insertions any more. Cheap when it is tight already.
  void Compact();

  size_t size() const { return size_; }

 private:
  static constexpr uint64_t kEmpty = 0;

  size_t Home(uint64_t fingerprint) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(fingerprint) * homes_) >> 64);
  }
  // The slot of `fingerprint`, or where it belongs: the first from its home that is empty or holds
  // a larger one. May be the end.
  size_t Find(uint64_t fingerprint) const;
  void Rebuild(size_t homes);

  std::vector<uint64_t> slots_;  // at least `homes_`, and as many more as the last run overflows
  size_t homes_ = 0;
  size_t size_ = 0;
};

}  // namespace loom::http
