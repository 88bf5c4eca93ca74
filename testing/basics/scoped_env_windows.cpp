#include "testing/basics/scoped_env.h"

#include <cstdlib>
#include <utility>

#include "base/os/environment.h"
#include "base/os/wide_windows.h"

namespace loom::test {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  // An empty value removes the variable.
  _wputenv_s(os::Widen(name).c_str(), value ? os::Widen(*value).c_str() : L"");
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(os::LookupEnv(name_)) {
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, previous_); }

}  // namespace loom::test
