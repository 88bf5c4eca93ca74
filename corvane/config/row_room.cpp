/*
 * Provides one shared RowRoom, made on first use, whose Keep runs every write at once, whatever
 * its size or project.
 */
#include "corvane/config/row_room.h"

namespace loom::corvane::config {
namespace {

class NoBound final : public RowRoom {
 public:
  Result<void> Keep(const Context&, std::string_view, uint64_t, const Write& write) const override {
    return write();
  }
};

}  // namespace

const RowRoom& RowRoom::Unbounded() {
  static const NoBound unbounded;
  return unbounded;
}

}  // namespace loom::corvane::config
