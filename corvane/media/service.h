#pragma once

#include "corvane/media/image_generator.h"
#include "corvane/media/music_generator.h"
#include "corvane/media/video_generator.h"

namespace loom::corvane::media {

// Everything that makes, stores and bills a project's images, videos and music. It runs nothing in
// the background: what waits for a provider waits within its caller's call.
struct Service {
  // What it stores counts against its project's bound as `room` weighs it, what its tasks' rows
  // keep as `rows` weighs them.
  Service(const config::MediaConfig& config, const db::Database& db, const config::StoreRoom& room,
          const config::RowRoom& rows, Clock& clock)
      : store(clock, room),
        prices(db, config.pricing),
        book(db, prices, rows),
        uploads(db),
        images(config, store, book, uploads),
        videos(config, store, book, uploads, clock),
        music(config.mureka, store, book, clock) {}

  MediaStore store;
  const PriceList prices;
  const TaskBook book;
  const repository::UploadRecords uploads;
  const ImageGenerator images;
  const VideoGenerator videos;
  const MusicGenerator music;
};

}  // namespace loom::corvane::media
