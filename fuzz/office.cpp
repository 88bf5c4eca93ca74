// Documents come from users' desktops. Each input is stored once as each kind of file that the
// edge node reads and parsed as that kind: DOCX and XLSX archives, and plain text in UTF-8 or GBK.
// Whatever is read must clean to valid UTF-8.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/core/utf8.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "skerrit/document/clean_text.h"
#include "skerrit/document/parser.h"

namespace {

constexpr const char* kKinds[] = {"docx", "xlsx", "txt"};

std::string MakeFolder() {
  std::string name = loom::os::TempDirectory() + "/office-fuzz-XXXXXX";
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

// One folder for the whole run, removed when the run ends.
const std::string& Folder() {
  static const std::string folder = MakeFolder();
  // Registered once the folder is made, so that it runs before the folder's name is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        for (const char* kind : kKinds)
                                          unlink((Folder() + "/input." + kind).c_str());
                                        rmdir(Folder().c_str());
                                      }) == 0;
  (void)removed_at_exit;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  using namespace loom::skerrit::document;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* kind : kKinds) {
    const std::string path = Folder() + "/input." + kind;
    if (!os::WriteFile(path, bytes)) std::abort();
    const auto document = ParseDocument(path);
    if (document && !IsValidUtf8(CleanText(document->text))) std::abort();
  }
  return 0;
}
