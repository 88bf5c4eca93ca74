/*
 * Grants each request a default-made room without weighing it: context, project and byte count go
 * unread, so neither call here returns an error.
 */
#include "corvane/config/store_room.h"

namespace loom::corvane::config {
namespace {

class NoBound final : public StoreRoom {
 public:
  Result<confine::ResourceGroup::Room> For(const Context&, std::string_view,
                                           uint64_t) const override {
    return confine::ResourceGroup::Room();
  }
  Result<confine::ResourceGroup::Room> ForWritten(const Context&, std::string_view,
                                                  uint64_t) const override {
    return confine::ResourceGroup::Room();
  }
};

}  // namespace

const StoreRoom& StoreRoom::Unbounded() {
  // Built on first use, once even if threads race; callers share it.
  static const NoBound unbounded;
  return unbounded;
}

}  // namespace loom::corvane::config
