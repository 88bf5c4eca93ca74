/*
 * Checks which "$k" marks ReplaceMarks replaces and which it copies, by a table of statements and
 * their expected forms.
 */
#include "base/db/postgres/long_parameters.h"

#include <gtest/gtest.h>

namespace loom::db {
namespace {

TEST(ReplaceMarks, ReplacesOnlyTheMarksThatTheServerSees) {
  // Two entries are filled: $2 stays because its entry is empty, $11 and $100 because they exceed
  // ten, while $01 counts as 1.
  std::vector<std::string> ten(10);
  ten[0] = "A";
  ten[9] = "J";
  const struct {
    std::string_view text;
    std::string_view replaced;
  } kCases[] = {
      {"SELECT $1, $10, $2, $1", "SELECT A, J, $2, A"},
      {"$1||$10", "A||J"},
      {"$11 $100 $01", "$11 $100 A"},
      {"'$1' \"$1\" -- $1\n/* $1 */ $1", "'$1' \"$1\" -- $1\n/* $1 */ A"},
      {"'it''s $1' $1", "'it''s $1' A"},
      {"$$ $1 $$ $q$ $1 $q$ $1", "$$ $1 $$ $q$ $1 $q$ A"},
      {"a$1 é$1 _$10 x1 ($1)", "a$1 é$1 _$10 x1 (A)"},
      {"'unclosed $1", "'unclosed $1"},
      {"$", "$"},
  };
  for (const auto& [text, replaced] : kCases) EXPECT_EQ(ReplaceMarks(text, ten), replaced) << text;
}

}  // namespace
}  // namespace loom::db
