#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/reply.h"
#include "testing/loopback/api_client.h"

namespace loom::test {

// A page asked for by its query, and the records that it holds.
template <typename R>
struct PageCase {
  std::string query;
  std::vector<R> list;
  int64_t page = 1;
  int64_t per_page = 20;
};

// Each page of the list at `path`, however it is sent, is answered in JSON with the bytes that one
// whole answer of that page of `total` records would be.
template <typename R>
void ExpectPagesAnsweredWhole(const ApiClient& api, const std::string& path, int64_t total,
                              const std::vector<PageCase<R>>& cases) {
  for (const auto& [query, list, page, per_page] : cases) {
    SCOPED_TRACE(query);
    const auto answer = api.Get(path + query);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, http::BodyOf(http::Page(list, total, page, per_page)));
    EXPECT_THAT(answer.headers.Get("Content-Type"), ::testing::StartsWith("application/json"));
  }
}

}  // namespace loom::test
