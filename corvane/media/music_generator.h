#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "corvane/config/config.h"
#include "corvane/media/media_store.h"
#include "corvane/media/provider_client.h"
#include "corvane/media/task_book.h"

namespace loom::corvane::media {

enum class MusicKind { kSong, kInstrumental };

// "song" or "instrumental".
std::string_view NameOf(MusicKind kind);

struct MusicRequest {
  MusicKind kind = MusicKind::kSong;
  std::string lyrics;  // A song needs them.
  std::string prompt;  // The style.
  std::string model;
  int64_t n = 0;  // Takes, from 1 to 3. They cost one track together.
};
JSON_FIELDS(MusicRequest, lyrics, prompt, model, n);

struct MusicResponse {
  std::string task_id;  // The provider's, as is the status.
  std::string status;
  std::string music_path;
  std::string music_url;
  double duration = 0;
  std::string error;
};
JSON_FIELDS(MusicResponse, task_id, status, OMIT_EMPTY(music_path, music_url, duration, error));

// Music is made in the provider's own time: submit a piece, then ask for it. Thread-safe.
class MusicGenerator {
 public:
  MusicGenerator(const config::MurekaConfig& config, const MediaStore& store, const TaskBook& book,
                 Clock& clock)
      : mureka_("Mureka", config.base_url, config.api_key),
        store_(store),
        book_(book),
        clock_(clock) {}

  Result<void> CheckConfigured() const { return mureka_.RequireKey(); }

  Result<MusicResponse> Generate(const Context& ctx, const Requester& requester,
                                 const MusicRequest& request) const;

  // Asks once and records the answer, without downloading.
  Result<MusicResponse> QueryMusicTask(const Context& ctx, std::string_view task_id,
                                       std::string_view project_id, MusicKind kind) const;

  // Submits, and waits up to ten minutes for the downloaded track.
  Result<MusicResponse> GenerateSync(const Context& ctx, const Requester& requester,
                                     const MusicRequest& request) const;

 private:
  Result<MusicResponse> Query(const Context& ctx, std::string_view task_id, MusicKind kind) const;

  const ProviderClient mureka_;
  const MediaStore& store_;
  const TaskBook& book_;
  Clock& clock_;
};

}  // namespace loom::corvane::media
