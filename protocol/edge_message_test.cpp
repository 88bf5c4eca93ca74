#include "protocol/edge_message.h"

#include <gtest/gtest.h>

#include "testing/basics/assertions.h"

namespace loom::protocol {
namespace {

TEST(EdgeMessageTest, OmitsEmptyFieldsAndCarriesPayloadsUntouched) {
  EXPECT_EQ(NewMessage(MessageType::kPong, Time::FromUnixMilli(7)).Marshal(),
            R"({"type":"pong","timestamp":7})");

  const std::string frame =
      R"({"type":"execute","task_id":"t","payload":{"b": 1.50, "a":[ ]},"timestamp":0})";
  EXPECT_EQ(MUST(UnmarshalMessage(frame)).Marshal(), frame);
  EXPECT_FALSE(UnmarshalMessage("[1]"));
}

}  // namespace
}  // namespace loom::protocol
