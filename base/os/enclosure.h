// How a child starts within a frame that other programs set up for it first, such as the
// confinement of a project's programs (base/confine): this seam spawns it as the frame says, and
// knows nothing of what the frame is. A package above gives the frame as a value of its own type T,
// beside which it declares
//
//   Result<void> EnclosureAvailable(const T&);
//   Result<EnclosedLaunch> EnclosedLaunchOf(const T&, const Command&, const std::string& program);
//   uint64_t EnclosedOutputKept(const T&);
//
// so that spawning needs nothing of that package, and its callers see T's own fields.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/result.h"

namespace loom::os {

struct Command;     // process.h
struct ExitStatus;  // process.h

// A descriptor that the launched program inherits, opened anew from `name` (a descriptor's path).
struct Inherited {
  std::string name;
  // A folder held (Folder::descriptor_path), or a file whose contents the program reads.
  bool contents = false;
};

// What the frame keeps of the child until it is reaped, when it adds to how the child ended what
// the frame did or found meanwhile. `interruption` is the outcome of asking the child to stop.
class EnclosedChild {
 public:
  virtual ~EnclosedChild() = default;
  virtual void Conclude(ExitStatus& status, const Result<void>& interruption) = 0;
};

// How an enclosed command starts: the program that sets up the frame, its whole argument list and
// the child's environment.
struct EnclosedLaunch {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // What the program inherits, as descriptors 3, 4 and so on, which the arguments name.
  std::vector<Inherited> inherited;
  // What only the launch holds, which keeps what `inherited` names open until it starts.
  std::vector<std::shared_ptr<const void>> kept;
  // None where the frame keeps nothing of the child.
  std::unique_ptr<EnclosedChild> child;
};

// A frame, or none. Copies are copies of the value given.
class Enclosure {
 public:
  Enclosure() = default;
  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, Enclosure>)
  Enclosure(T value)  // NOLINT(google-explicit-constructor): a Command takes the frame as it is
      : held_(std::make_unique<Held<T>>(std::move(value))) {}
  Enclosure(const Enclosure& other) : held_(other.held_ ? other.held_->Copy() : nullptr) {}
  Enclosure& operator=(const Enclosure& other) {
    if (this != &other) held_ = other.held_ ? other.held_->Copy() : nullptr;
    return *this;
  }
  Enclosure(Enclosure&&) noexcept = default;
  Enclosure& operator=(Enclosure&&) noexcept = default;
  ~Enclosure() = default;

  explicit operator bool() const { return held_ != nullptr; }

  // The value given, where it is a T; null otherwise.
  template <typename T>
  T* As() {
    auto* held = dynamic_cast<Held<T>*>(held_.get());
    return held == nullptr ? nullptr : &held->value;
  }
  template <typename T>
  const T* As() const {
    const auto* held = dynamic_cast<const Held<T>*>(held_.get());
    return held == nullptr ? nullptr : &held->value;
  }

  // Whether the command can start so here. Not to be asked of none.
  Result<void> Available() const { return held_->Available(); }
  // How `command`, of which this is the frame, starts; `program` is its program, found.
  Result<EnclosedLaunch> LaunchOf(const Command& command, const std::string& program) const {
    return held_->LaunchOf(command, program);
  }
  // How many bytes of the child's output (its two streams as one) the frame passes on, having cut
  // the rest before it reaches us and written after them how many there were (see Run); 0 where
  // it passes on all. Not to be asked of none.
  uint64_t OutputKept() const { return held_->OutputKept(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> Copy() const = 0;
    virtual Result<void> Available() const = 0;
    virtual Result<EnclosedLaunch> LaunchOf(const Command& command,
                                            const std::string& program) const = 0;
    virtual uint64_t OutputKept() const = 0;
  };

  template <typename T>
  struct Held final : Base {
    explicit Held(T given) : value(std::move(given)) {}
    std::unique_ptr<Base> Copy() const override { return std::make_unique<Held>(value); }
    Result<void> Available() const override { return EnclosureAvailable(value); }
    Result<EnclosedLaunch> LaunchOf(const Command& command,
                                    const std::string& program) const override {
      return EnclosedLaunchOf(value, command, program);
    }
    uint64_t OutputKept() const override { return EnclosedOutputKept(value); }
    T value;
  };

  std::unique_ptr<Base> held_;
};

}  // namespace loom::os
