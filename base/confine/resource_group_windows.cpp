/*
 * Stands in for control groups where the system has none. Asking for a group, or whether groups
 * are available, gives an error; the remaining calls look at no folder, enforce no bound and end
 * no process, so they succeed or answer with nothing. A Member still keeps the group and folders
 * handed to it.
 */
#include "base/confine/resource_group.h"

namespace loom::confine {

using namespace os;

// Confinement itself is refused on Windows, so that no child ever names a group here.

Result<void> ResourceGroupsAvailable() { return Error("this system keeps no control groups"); }

// Empty, but a complete type ahead of the defaulted destructor below, as deleting one through a
// std::unique_ptr would need.
class ResourceGroup::Watch {};

Result<std::shared_ptr<ResourceGroup>> ResourceGroup::Of(const Confinement& confinement) {
  return Errorf("{}: this system keeps no control groups", confinement.required_by);
}

ResourceGroup::~ResourceGroup() = default;

Result<std::unique_ptr<ResourceGroup::Member>> ResourceGroup::Admit(
    std::shared_ptr<ResourceGroup> group, std::vector<std::shared_ptr<const Folder>> folders,
    const std::vector<std::string>&, bool) {
  // The names left out and the flag are ignored, so admission never fails for a full folder.
  return std::make_unique<Member>(std::move(group), std::move(folders));
}

ResourceGroup::Room::Room(std::shared_ptr<std::mutex> held) : held_(std::move(held)) {}

Result<ResourceGroup::Room> ResourceGroup::RoomFor(const Confinement&, const Folder&, uint64_t,
                                                   uint64_t) {
  // A default Room is given no mutex, so it makes no other caller wait, whatever sizes are asked
  // for.
  return Room();
}

void ResourceGroup::LeaveOut(const std::string&) {}

Result<ResourceGroup::Room> ResourceGroup::RoomToKeep(const Confinement&, const Folder&,
                                                      const Kept&, uint64_t, std::string_view) {
  return Room();
}

std::vector<std::string> ResourceGroup::MemberLists() const { return {}; }

void ResourceGroup::EndAll() {}

// The holdings are dropped unnamed, since nothing here compares a folder with what it held before.
ResourceGroup::Member::Member(std::shared_ptr<ResourceGroup> group,
                              std::vector<std::shared_ptr<const Folder>> folders,
                              std::string freeing, std::vector<Holding>, bool may_free)
    : group_(std::move(group)),
      folders_(std::move(folders)),
      freeing_(std::move(freeing)),
      may_free_(may_free) {}

ResourceGroup::Member::~Member() = default;

Result<void> ResourceGroup::Member::Explain(Result<void> outcome) const { return outcome; }

std::optional<std::string> ResourceGroup::Member::EndedPastMemory() const { return std::nullopt; }

// Gives back the text from construction; nothing is measured.
std::string ResourceGroup::Member::Freed() const { return freeing_; }

std::optional<std::string> ResourceGroup::Member::LeftPast() const { return std::nullopt; }

}  // namespace loom::confine
