#include "testing/basics/wine.h"

#include <windows.h>

namespace loom::test {

// Wine's system library has a function of its own that tells its version.
bool RunsUnderWine() {
  const HMODULE system = GetModuleHandleW(L"ntdll.dll");
  return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}

}  // namespace loom::test
