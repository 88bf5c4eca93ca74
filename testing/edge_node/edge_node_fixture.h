#pragma once

#include <string>

#include <gtest/gtest.h>

#include "skerrit/config/config.h"
#include "skerrit/config/device_token.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/store/database.h"
#include "skerrit/store/store.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/loopback_server.h"

namespace loom::test {

// What the parts of an edge node stand on: a store, the watched folder "docs" and a stand-in engine
// that accepts every upload as "edgedoc-1". Nothing is retried unless the test says so.
class EdgeNodeFixture : public ::testing::Test {
 protected:
  static constexpr auto kUpload = "POST /api/v1/edge/upload";

  EdgeNodeFixture() {
    MUST(skerrit::store::AutoMigrate(db_));
    std::filesystem::create_directory(dir_.Path("docs"));
    engine_.On(kUpload, Accepted());
  }

  static http::Reply Accepted() { return http::Ok({{"doc_id", "edgedoc-1"}, {"chunk_count", 3}}); }

  const TempDir dir_;
  ManualClock clock_;
  LoopbackServer engine_;
  skerrit::config::Config config_{
      .edge = {.client_id = "node-1"},
      .server = {.base_url = engine_.websocket_url(), .token = "secret"},
      .scan = {.watch_dirs = {dir_.Path("docs")}, .max_file_size_mb = 1},
      .upload = {.max_retries = 0}};
  const db::Database db_ = MUST(skerrit::store::NewDB(dir_.Path("edge.db"), clock_));
  const skerrit::store::Store store_{db_};
  skerrit::config::DeviceToken token_{config_, dir_.Path("config.toml")};
  const skerrit::connector::Uploader uploader_{config_, token_, clock_};
};

}  // namespace loom::test
