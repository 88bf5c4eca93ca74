// Cuts a document's text into pieces that are small enough to embed. All sizes are in bytes, and
// every cut falls between characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::knowledge {

struct ChunkConfig {
  // What a chunk aims at. When it is not positive, all three members take their defaults.
  int64_t chunk_size = 1024;
  // How much of a chunk's end the next one repeats. If not below chunk_size, a quarter of it.
  int64_t overlap = 100;
  // A shorter chunk takes the next paragraph too, even past chunk_size, unless that is the last.
  int64_t min_chunk_size = 50;
};

struct Chunk {
  int64_t index = 0;
  std::string content;
  int64_t token_count = 0;
};
JSON_FIELDS(Chunk, index, content, token_count);

// Packs whole paragraphs, which empty lines separate, into chunks; a paragraph that is too long is
// first cut into overlapping windows. The overlap comes on top of chunk_size.
std::vector<Chunk> SplitIntoChunks(std::string_view text, const ChunkConfig& config = {});

// Does the same for a text that comes in pieces, each of which ends a paragraph: it holds no more
// than the chunk that it fills and the paragraph after it.
class ChunkSplitter {
 public:
  explicit ChunkSplitter(const ChunkConfig& config = {});

  // Takes the next piece, and gives the chunks that it closed.
  std::vector<Chunk> Add(std::string_view text);
  // Gives the chunks that remain.
  std::vector<Chunk> Finish();

  // A ChunkConfig made sound: the overlap is below the size.
  struct Limits {
    size_t size;
    size_t overlap;
    size_t min_size;
  };

 private:
  void Pack(const std::string& unit, bool last, std::vector<Chunk>& closed);
  void Close(std::vector<Chunk>& closed);

  const Limits limits_;
  std::vector<std::string> next_;  // Paragraph windows that wait for the one after them.
  std::string buffer_;
  int64_t count_ = 0;
};

// One token for each Han or kana character, and one for every four others.
int64_t EstimateTokens(std::string_view text);

}  // namespace loom::corvane::knowledge
