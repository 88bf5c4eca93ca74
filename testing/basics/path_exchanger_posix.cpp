#include "testing/basics/path_exchanger.h"

#include <fcntl.h>

#include <cstdio>
#include <utility>

namespace loom::test {

PathExchanger::PathExchanger(std::string first, std::string second)
    : first_(std::move(first)), second_(std::move(second)), thread_([this] {
        while (!stop_) {
          renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE);
        }
      }) {}

PathExchanger::~PathExchanger() {
  stop_ = true;
  thread_.join();
}

}  // namespace loom::test
