#pragma once

#include <optional>
#include <string>

namespace loom::test {

// Sets a variable of this process, or unsets it for nullopt, and restores it on destruction. Make
// and destroy it only while no other thread reads the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  const std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace loom::test
