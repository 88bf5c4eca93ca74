#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "corvane/llm/chat.h"

namespace loom::corvane::llm {

// A model's answer, pulled from its connection by the reader's own thread. Destroying the stream
// early closes the connection, so a reader may simply stop. Not thread-safe.
//
//   while (const auto chunk = stream.Next()) { ... }
class ChunkStream {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    // Not called again once it has given nothing or an error.
    virtual std::optional<Chunk> Next() = 0;
  };

  explicit ChunkStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}

  // Waits for the next chunk; nothing at the end. A chunk with an error is the last, and the end of
  // the call's context is such an error.
  std::optional<Chunk> Next();

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace loom::corvane::llm
