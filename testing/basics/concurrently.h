#pragma once

#include <cstddef>
#include <future>
#include <latch>
#include <type_traits>
#include <vector>

namespace loom::test {

// Releases `count` calls of `work(index)` at one moment and gives their results, in index order.
// What ends the test inside a call ends it here.
template <typename Work>
auto Concurrently(size_t count, const Work& work) {
  using Outcome = std::invoke_result_t<const Work&, size_t>;
  std::latch ready(static_cast<std::ptrdiff_t>(count));
  std::vector<std::future<Outcome>> calls;
  for (size_t index = 0; index < count; ++index) {
    calls.push_back(std::async(std::launch::async, [&, index] {
      ready.arrive_and_wait();
      return work(index);
    }));
  }
  std::vector<Outcome> outcomes;
  for (auto& call : calls) outcomes.push_back(call.get());
  return outcomes;
}

}  // namespace loom::test
