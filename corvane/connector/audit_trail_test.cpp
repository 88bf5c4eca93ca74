#include "corvane/connector/audit_trail.h"

#include <gmock/gmock.h>

#include "base/crypto/random.h"
#include "corvane/connector/sealed_params.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/repository/kept_rows.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::connector {
namespace {

// Counts what is written as a project's room does, with no bound.
class CountedRows final : public config::RowRoom {
 public:
  explicit CountedRows(const repository::KeptRows& rows) : rows_(rows) {}

  Result<void> Keep(const Context&, std::string_view project_id, uint64_t bytes,
                    const Write& write) const override {
    TRY(write());
    rows_.Add(project_id, bytes);
    return {};
  }
  void Stored(std::string_view project_id, uint64_t bytes) const override {
    rows_.Add(project_id, bytes);
  }
  std::string ChargedTo(const Context& ctx) const override { return llm::ChargedProjectID(ctx); }

 private:
  const repository::KeptRows& rows_;
};

class AuditTrailTest : public ::testing::Test {
 protected:
  Result<AuditTrail::Call> Open(const Context& ctx, bool weighed) {
    return trail_.Open(
        ctx, {.connector_id = "c", .tool = "t", .params = Json::Object(), .weighed = weighed},
        model::ToolDirection::kRead);
  }
  static Result<ExecuteResult> Answer(size_t bytes) {
    return Done(Json::Object().Set("text", crypto::RandomHex(bytes / 2)));
  }
  // The count kept, and the rows counted anew as at start.
  void ExpectCountedAsAtStart(const std::string& project) {
    // Each column's stored size holds a few bytes of its own besides its text.
    EXPECT_NEAR(static_cast<double>(MUST(rows_.Of(ctx_, project))),
                static_cast<double>(MUST(rows_.Counted(ctx_, project))), 200)
        << project;
  }

  const Context ctx_ = Context::Background();
  const test::LogCapture logs_;
  const test::EngineDatabase db_;
  const test::TempDir dir_;
  const secrets::Cipher cipher_{dir_.Path("key")};
  const repository::KeptRows rows_{db_};
  const CountedRows room_{rows_};
  const AuditTrail trail_{db_, cipher_, room_};
};

// A connector's answer is written however full the room is, and counts as it is written to the
// project that its call was charged to: the count kept agrees with one taken anew.
TEST_F(AuditTrailTest, CountsAnAnswerToItsCallsProjectAsItIsWritten) {
  const Context nine = ctx_.With(llm::Attribution{.project_id = "9"});
  ASSERT_EQ(MUST(rows_.Of(ctx_, "9")), 0);
  ASSERT_EQ(MUST(rows_.Of(ctx_, "")), 0);

  const auto weighed = MUST(Open(nine, true));
  ASSERT_OK(trail_.Complete(nine, weighed.id, Answer(40'000)));
  EXPECT_GE(MUST(rows_.Of(ctx_, "9")), 40'000);
  ExpectCountedAsAtStart("9");

  // The engine's own call is no project's, and so is its answer.
  const auto own = MUST(Open(nine, false));
  ASSERT_OK(trail_.FinishApproval(nine, own.id, Answer(30'000), "post-exec"));
  EXPECT_GE(MUST(rows_.Of(ctx_, "")), 30'000);
  ExpectCountedAsAtStart("");
  ExpectCountedAsAtStart("9");
}

// Long texts lent to the row, rather than copied into the text shown, leave the row, the count
// and the parameters just as the text shown whole does: where equal keys, a secret, escapes, other
// characters or a NUL are about them too.
TEST_F(AuditTrailTest, KeepsLongTextsLentToItsRowAsTheTextShownWhole) {
  const std::string long_text = std::string(3 << 20, 'a') + "\n\"\\\x01 中文 ✓";
  const Json cases[] = {
      Json{{"channel", "c"}, {"text", long_text}, {"token", "t"}},
      Json{{"list", Json::Array({1, long_text, Json{{"deep", long_text + "b"}}})}, {"n", 2}},
      // Of equal keys the later holds.
      Json{{"text", long_text}, {"text", "short"}, {"again", "x"}, {"again", long_text}},
      Json{{"a", Json{{"t", long_text}}}, {"a", 1}},
      Json{{"api_key", long_text}, {"secret", Json{{"deep", long_text}}}},
      Json{{"text", long_text + std::string(1, '\0')}},
      // A NUL beside it, which the row's JSON drops, and several long texts at once.
      Json{{"nul", std::string("x\0y", 3)}, {"text", long_text}, {"\xff", long_text}},
      Json{{"texts", Json::Array({long_text, long_text, long_text, long_text, long_text})}},
      Json{{"short", "s"}},
  };
  const Context seven = ctx_.With(llm::Attribution{.project_id = "7"});
  const auto open = [&](ExecuteRequest& request, Json* lendable) -> Result<std::string> {
    const uint64_t before = MUST(rows_.Of(ctx_, "7"));
    const auto call = TRY(trail_.Open(seven, request, model::ToolDirection::kWrite, lendable));
    const auto text = MUST(db_.From<AuditTrail::Call>(ctx_)
                               .WhereID(call.id)
                               .Select("request::text")
                               .ScanOne<std::string>());
    return fmt::format("{} bytes: {}", MUST(rows_.Of(ctx_, "7")) - before, text);
  };
  for (const Json& params : cases) {
    const std::string spelled = params.Encode().substr(0, 60);
    ExecuteRequest shown{.connector_id = "c", .tool = "send", .params = params};
    const auto whole = open(shown, nullptr);
    ExecuteRequest lent{.connector_id = "c", .tool = "send", .params = params};
    const auto in_pieces = open(lent, &lent.params);
    ASSERT_EQ(whole.has_value(), in_pieces.has_value()) << spelled;
    if (whole) {
      EXPECT_TRUE(*whole == *in_pieces) << spelled;  // not printed: megabytes
    }
    EXPECT_TRUE(lent.params.Encode() == params.Encode()) << spelled;
    if (!in_pieces) continue;

    // Held, the parameters are sealed as they are let go, and open to what was asked.
    const auto call = MUST(db_.From<AuditTrail::Call>(ctx_).Order("id DESC").First());
    ASSERT_OK(trail_.Hold(seven, call.id, std::move(lent.params)));
    const auto held = MUST(db_.From<AuditTrail::Call>(ctx_).WhereID(call.id).First());
    const std::string asked = Json(MUST(json::Decode<JsonMap>(params.Encode()))).Encode();
    EXPECT_TRUE(MUST(ResolveAuditRawParams(cipher_, held)).Encode() == asked) << spelled;
  }
}

}  // namespace
}  // namespace loom::corvane::connector
