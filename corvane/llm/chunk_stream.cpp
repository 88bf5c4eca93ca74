/*
 * Forwards chunks and destroys the source at its end or first error, then gives nothing.
 */
#include "corvane/llm/chunk_stream.h"

namespace loom::corvane::llm {

std::optional<Chunk> ChunkStream::Next() {
  if (!source_) return std::nullopt;
  std::optional<Chunk> chunk = source_->Next();
  if (!chunk || chunk->error) source_.reset();
  return chunk;
}

}  // namespace loom::corvane::llm
