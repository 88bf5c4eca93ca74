// The settings that every kind of database shares.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/time.h"

namespace loom::db {

struct PoolOptions {
  // Callers beyond this wait for a connection. Zero or negative: no limit.
  int max_open = 25;
  // Idle connections beyond this many are closed once unused for `idle_grace`, so that a burst does
  // not pay for a new connection per statement.
  int max_idle = 5;
  Duration idle_grace = std::chrono::seconds(10);
  // Zero: one hour. Negative: connections are not closed for age.
  Duration max_lifetime = std::chrono::hours(1);
};

// Writes the line to standard output.
void PrintStatementLine(std::string_view line);

struct Options {
  PoolOptions pool;
  // Stamps records. Must outlive the database.
  Clock* clock = &SystemClock();
  // Gets a line for each statement that fails or is slow. Bound values never appear in it.
  std::function<void(std::string_view line)> statement_log = PrintStatementLine;
  Duration slow_statement = std::chrono::milliseconds(200);
};

}  // namespace loom::db
