/*
 * Checks the record layer by running it on real databases. Each RecordLayer test runs twice, on
 * PostgreSQL and on SQLite, with a fixture of its own: Open gives a database, the constructor
 * creates the jobs table from Job's declaration, and the test works through db_ or the Jobs()
 * query. A manual clock lets stamps be compared exactly, and log_ gathers the statement log for
 * tests to search. MUST unwraps the results that a test builds on. Two plain tests, of the JSON
 * form and of BatchEnd, touch no database.
 */
#include "base/db/database.h"

#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "base/core/text.h"
#include "base/db/listed_rows.h"
#include "base/db/sqlite/sqlite.h"
#include "base/db/stored_form.h"
#include "base/json/json.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"
#include "testing/database/database.h"

namespace loom::db {
namespace {

using test::ErrorText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The record of nearly all these tests. Many expected values below come from its column settings:
// status defaults to "pending", order to 3 and enabled to true, so a change here means going
// through the tests.
struct Job {
  uint64_t id = 0;
  std::string job_id;
  std::string status;
  // ORDER is a reserved word in SQL, so statements written by hand below must put it in double
  // quotes.
  int64_t order = 0;
  double cost = 0;
  bool enabled = false;
  std::string tags;
  std::string meta;
  std::string extra;
  std::string reviews;
  std::string secret;
  // A C++ keyword cannot name a member, hence the underscore, which Column drops: the column is
  // "operator".
  std::string operator_;
  std::optional<bool> effective;
  Time due_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string label;

  static const db::Table<Job>& Table() {
    static const db::Table<Job> table("jobs",
                                      {
                                          COLUMN(id).PrimaryKey(),
                                          COLUMN(job_id).Varchar(64).Unique().NotNull(),
                                          COLUMN(status).Varchar(32).Default("pending").Index(),
                                          COLUMN(order).Default(3),
                                          COLUMN(cost).Decimal(12, 4),
                                          COLUMN(enabled).Default(true),
                                          COLUMN(tags).Jsonb().FillOnCreate("[]"),
                                          COLUMN(meta).Jsonb().FillOnSave("{}"),
                                          COLUMN(extra).Jsonb().OmitEmpty(),
                                          COLUMN(reviews).Encoded().JsonKey("review_list"),
                                          COLUMN(secret).RequestOnly(),
                                          COLUMN(operator_),
                                          COLUMN(effective),
                                          COLUMN(due_at),
                                          COLUMN(created_at),
                                          COLUMN(updated_at),
                                          COLUMN(deleted_at).SoftDelete(),
                                          COLUMN(label).NotStored(),
                                      });
    return table;
  }

  void BeforeCreate() {
    if (operator_.empty()) operator_ = "system";
  }
};

// A row of a grouped query, not of a table. Scan matches result columns to members by name, so the
// SQL has to name its expressions with AS. `last` is optional so that NULL stays apart from a zero
// time.
struct Tally {
  std::string status;
  int count = 0;
  double cost = 0;
  std::optional<Time> last;
};
JSON_FIELDS(Tally, status, count, cost, last);

// The deletion stamp in the input is ignored, since SoftDelete hides the member both ways. The
// secret is read but not written out, and the empty `extra` is omitted. Decoding applies no column
// defaults: status stays empty and order 0.
TEST(Record, HasAJsonForm) {
  auto job = MUST(json::Decode<Job>(
      R"({"job_id":"a","secret":"s","review_list":"[]","deleted_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_EQ(job.secret, "s");
  EXPECT_EQ(job.deleted_at, std::nullopt);
  EXPECT_EQ(json::Encode(job),
            R"({"id":0,"job_id":"a","status":"","order":0,"cost":0,"enabled":false,"tags":"",)"
            R"("meta":"","review_list":"[]","operator":"","effective":null,)"
            R"("due_at":"0001-01-01T00:00:00Z","created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z","label":""})");
}

// Runs against both kinds of database.
class RecordLayer : public ::testing::TestWithParam<std::string> {
 protected:
  RecordLayer() { MUST(db_.SyncSchema(ctx_, {&Job::Table()})); }

  Query<Job> Jobs() const { return db_.From<Job>(ctx_); }

  Job Add(std::string job_id, std::string status = "", double cost = 0) const {
    Job job = {.job_id = std::move(job_id), .status = std::move(status), .cost = cost};
    MUST(db_.Create(ctx_, job));
    return job;
  }

  static std::vector<std::string> Names(const Query<Job>& query) {
    return MUST(query.Order("job_id").Pluck<std::string>("job_id"));
  }

  Database Open() {
    Options options;
    options.clock = &clock_;
    options.slow_statement = Duration::max();
    options.statement_log = [this](std::string_view line) { log_ += line; };
    if (GetParam() == "Postgres") return postgres_.emplace(options);
    return MUST(OpenSqlite(ctx_, dir_.Path("test.db"), options));
  }

  const Context ctx_ = Context::Background();
  // A whole number of microseconds, 123456: the columns keep no finer part, and a stamp read back
  // has to equal clock_.Now().
  test::ManualClock clock_{Time::FromUnix(1'700'000'000, 123'456'000)};
  std::string log_;
  test::TempDir dir_;
  std::optional<test::TestDatabase> postgres_;
  // Must stay the last member. Its initializer, Open, uses the clock, the directory and postgres_,
  // which have to exist by then, and it is destroyed first, while the clock and log that its
  // options refer to are still there.
  Database db_ = Open();
};

INSTANTIATE_TEST_SUITE_P(, RecordLayer, ::testing::Values("Postgres", "Sqlite"),
                         [](const auto& run) { return run.param; });

TEST_P(RecordLayer, InsertFillsTheRecordAndReadsBackTheSame) {
  // The quotes and the question mark show that values are bound rather than pasted into the SQL,
  // and 0.1234 uses the four decimals that the cost column keeps.
  Job job = {.job_id = "it's \"a\" ?", .cost = 0.1234, .reviews = "[1]", .effective = false};
  ASSERT_OK(db_.Create(ctx_, job));
  EXPECT_EQ(job.id, 1u);
  EXPECT_EQ(job.status, "pending");
  EXPECT_EQ(job.order, 3);
  EXPECT_TRUE(job.enabled);
  EXPECT_EQ(job.tags, "[]");
  EXPECT_EQ(job.meta, "{}");
  EXPECT_EQ(job.operator_, "system");
  EXPECT_EQ(job.created_at, clock_.Now());
  EXPECT_EQ(job.updated_at, clock_.Now());

  EXPECT_EQ(json::Encode(MUST(Jobs().WhereID(job.id).First())), json::Encode(job));
  EXPECT_EQ(MUST(Jobs().Where("extra IS NULL").Count()), 1);
  // The Encoded column holds a JSON string, quotes included, not the array that the text looks
  // like.
  EXPECT_EQ(MUST(db_.ScanOne<std::string>(ctx_, "SELECT reviews FROM jobs")), R"("[1]")");
}

TEST_P(RecordLayer, UpdatesWriteWhatTheyAreGivenAndStamp) {
  Job job = Add("a");
  const auto row = Jobs().WhereID(job.id);
  clock_.Advance(1h);
  // The default 3 plus 2 gives 5. The clock has moved an hour, so an updated_at equal to
  // created_at shows that no stamp was written.
  EXPECT_EQ(MUST(row.UpdateUnstamped({{"order", Expr(R"("order" + ?)", 2)}})), 1);
  job = MUST(row.First());
  EXPECT_EQ(job.order, 5);
  EXPECT_EQ(job.updated_at, job.created_at);

  // false and empty text go in as they are, though an insert would have put the defaults true and
  // "pending" in their place.
  EXPECT_EQ(MUST(row.Update({{"enabled", false}, {"status", ""}, {"reviews", "a\"b"}})), 1);
  job = MUST(row.First());
  EXPECT_FALSE(job.enabled);
  EXPECT_EQ(job.status, "");
  EXPECT_EQ(job.reviews, "a\"b");
  EXPECT_EQ(job.updated_at, clock_.Now());

  // Only the named column is taken from the record: its cost of 9 stays out, which the count below
  // checks with cost = 0.
  EXPECT_EQ(MUST(row.UpdateFrom({.status = "done", .cost = 9}, {"status"})), 1);
  EXPECT_EQ(MUST(row.Where("status = 'done' AND cost = 0").Count()), 1);

  EXPECT_EQ(ErrorText(Jobs().Update({{"status", "x"}})), "WHERE conditions required");
  // WhereIfSet adds nothing for an empty value, so this delete has no condition and has to be
  // refused, or it would empty the table.
  EXPECT_EQ(ErrorText(Jobs().WhereIfSet("job_id = ?", "").Delete()), "WHERE conditions required");
  EXPECT_FALSE(row.Limit(1).Delete());

  // Puts a JSON array where the Encoded column expects a JSON string; the failure has to name the
  // column.
  MUST(db_.Exec(ctx_, "UPDATE jobs SET reviews = '[]'"));
  EXPECT_THAT(ErrorText(Jobs().Find()), HasSubstr("read column reviews"));
}

// PostgreSQL counts characters of the text as it stores it; SQLite holds any length.
TEST_P(RecordLayer, TextLongerThanItsColumnIsRefusedBeforeAnyStatement) {
  const bool limited = GetParam() == "Postgres";
  // Each comes to 32 characters as PostgreSQL stores it: 32 characters of three bytes, 32 letters
  // whose NUL is dropped, and 30 letters with two broken bytes, each replaced by one character. By
  // the same count, 31 letters and two broken bytes make 33, one too many.
  const std::string fits[] = {Repeat("状", 32), std::string(32, 'a') + '\0',
                              std::string(30, 'a') + "\xff\xfe"};
  const std::string too_long[] = {std::string(33, 'a'), Repeat("状", 33),
                                  std::string(31, 'a') + "\xff\xfe", std::string(100'000, 'a')};
  // Gives each record a job_id of its own, so that a clash cannot be what fails an insert.
  int jobs = 0;
  for (const std::string& status : fits) {
    Job fitting{.job_id = std::to_string(++jobs), .status = status};
    ASSERT_OK(db_.Create(ctx_, fitting));
  }
  const Job job = Add("a");
  const auto row = Jobs().WhereID(job.id);
  for (const std::string& status : too_long) {
    Job added{.job_id = std::to_string(++jobs), .status = status};
    // Its job_id clashes with the stored row and its own status is empty, so only the change given
    // to Upsert is too long.
    Job same_key{.job_id = "a"};
    Job changed = job;
    changed.status = status;
    const auto failure = [](const auto& written) {
      return written ? std::nullopt : std::optional<Error>(written.error());
    };
    const std::optional<Error> failures[] = {
        failure(db_.Create(ctx_, added)), failure(row.Update({{"status", status}})),
        failure(db_.Upsert(ctx_, same_key, {"job_id"}, {{"status", status}})),
        failure(db_.Save(ctx_, changed))};
    for (const auto& failed : failures) {
      if (!limited) {
        // The streamed text is evaluated only when the check fails, and then there is an error to
        // read.
        EXPECT_FALSE(failed.has_value()) << failed->text();
        continue;
      }
      ASSERT_TRUE(failed.has_value());
      // It stays the caller's to mend however it is passed up.
      const Error wrapped = failed->Wrap("save job");
      ASSERT_NE(wrapped.refusal(), nullptr);
      EXPECT_EQ(wrapped.refusal()->code, 1001);
      EXPECT_EQ(wrapped.refusal()->message, "「status」长度不能超过 32 个字符");
    }
  }
  if (limited) {
    EXPECT_EQ(MUST(row.First()).status, "pending");
  }
  // A caller's text is weighed the same way before it reaches a row, whatever the database.
  for (const std::string& status : fits) {
    EXPECT_OK(CheckTextLength(Job::Table(), "status", status));
  }
  for (const std::string& status : too_long) {
    const auto refused = CheckTextLength(Job::Table(), "status", status);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().refusal(), nullptr);
    EXPECT_EQ(refused.error().refusal()->code, 1001);
    EXPECT_EQ(refused.error().refusal()->message, "「status」长度不能超过 32 个字符");
  }
  EXPECT_OK(CheckTextLength(Job::Table(), "operator", std::string(100'000, 'a')));
  // Several texts of one row: the first too long is named.
  EXPECT_OK(CheckTextLengths(Job::Table(), {{"status", fits[0]}, {"job_id", "j"}}));
  const auto first = CheckTextLengths(
      Job::Table(), {{"status", "ok"}, {"job_id", std::string(65, 'j')}, {"status", too_long[0]}});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().refusal()->message, "「job_id」长度不能超过 64 个字符");
  // A column that does not exist and one that holds no text are failures, not passes.
  EXPECT_FALSE(CheckTextLength(Job::Table(), "no_such", "a"));
  EXPECT_FALSE(CheckTextLength(Job::Table(), "order", "a"));
}

// PostgreSQL refuses a number that a numeric(12, 4) column cannot hold with a text of its own;
// the record layer names the member and its limit before any statement.
TEST_P(RecordLayer, NumbersPastTheirColumnAreRefusedBeforeAnyStatement) {
  const bool limited = GetParam() == "Postgres";
  const Job job = Add("a");
  const auto row = Jobs().WhereID(job.id);
  // Decimal(12, 4) leaves 12 - 4 = 8 digits before the point, so 99,999,999.9999 is the largest
  // value that fits.
  for (const double fits : {99'999'999.9999, -99'999'999.9999, 0.0}) {
    EXPECT_OK(row.Update({{"cost", fits}}));
  }
  int jobs = 0;
  // 99,999,999.99996 lies below the limit but rounds at four decimals to 100,000,000. 1e308 would
  // overflow a double if multiplied by 10,000, and the last is 2^63, one past the largest int64_t.
  for (const double too_large : {1e8, -1e8, 99'999'999.99996, 1e30, 1e308, 9223372036854775808.0}) {
    Job added{.job_id = std::to_string(++jobs), .cost = too_large};
    Job changed = job;
    changed.cost = too_large;
    const auto failure = [](const auto& written) {
      return written ? std::nullopt : std::optional<Error>(written.error());
    };
    const std::optional<Error> failures[] = {failure(db_.Create(ctx_, added)),
                                             failure(row.Update({{"cost", too_large}})),
                                             failure(db_.Save(ctx_, changed))};
    for (const auto& failed : failures) {
      if (!limited) {
        EXPECT_FALSE(failed.has_value()) << failed->text();
        continue;
      }
      ASSERT_TRUE(failed.has_value()) << too_large;
      const Error wrapped = failed->Wrap("save job");
      ASSERT_NE(wrapped.refusal(), nullptr);
      EXPECT_EQ(wrapped.refusal()->code, 1001);
      EXPECT_EQ(wrapped.refusal()->message,
                "「cost」超出范围：绝对值须小于 100000000（10 的 8 次方）");
    }
  }
  if (limited) {
    // The last fitting update wrote 0.0, so another cost would mean that a refused one reached the
    // row.
    EXPECT_EQ(MUST(row.First()).cost, 0);
  }
}

// An unsigned number past the largest bigint would reach the database only to be refused with its
// own text, or worse be stored as something else: it is refused first, naming the member.
TEST_P(RecordLayer, UnsignedNumbersPastBigintAreRefusedBeforeAnyWrite) {
  const Job job = Add("a");
  const auto row = Jobs().WhereID(job.id);
  // 2^63, one more than the largest signed 64-bit number, which is the most that a bigint holds.
  constexpr uint64_t kBeyond = uint64_t{1} << 63;
  Job changed = job;
  changed.id = kBeyond;
  const auto failure = [](const auto& written) {
    return written ? std::nullopt : std::optional<Error>(written.error());
  };
  const std::optional<Error> failures[] = {
      failure(db_.Create(ctx_, Job{.id = kBeyond, .job_id = "b"})),
      failure(row.Update({{"order", kBeyond}})), failure(db_.Save(ctx_, changed))};
  for (const auto& failed : failures) {
    ASSERT_TRUE(failed.has_value());
    ASSERT_NE(failed->refusal(), nullptr) << failed->text();
    EXPECT_EQ(failed->refusal()->code, 1001);
    EXPECT_THAT(failed->refusal()->message, HasSubstr("超出范围"));
  }
  EXPECT_EQ(MUST(row.First()).order, 3);
  EXPECT_EQ(MUST(Jobs().Count()), 1);
}

TEST_P(RecordLayer, SoftDeletionHidesARowAndKeepsItsKeyUntilASaveRevivesIt) {
  Job job = Add("a");
  const auto row = Jobs().Where("job_id = ? OR job_id = ?", "a", "b");
  EXPECT_EQ(MUST(row.Delete()), 1);
  // The first delete stamped the row, and a stamped row no longer matches: deletes and updates
  // count 0, and reads find nothing.
  EXPECT_EQ(MUST(row.Delete()), 0);
  EXPECT_EQ(MUST(row.Update({{"status", "x"}})), 0);
  EXPECT_TRUE(row.First().error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(ErrorText(row.FirstOr(Errorf("gone"))), "gone");
  EXPECT_FALSE(MUST(row.Exists()));
  EXPECT_EQ(MUST(row.Unscoped().First()).deleted_at, clock_.Now());
  // The unique index covers soft-deleted rows as well, so the key is still taken.
  EXPECT_TRUE(db_.Create(ctx_, Job{.job_id = "a"}).error().Is(ErrorKind::kUniqueViolation));

  // Save's update finds no live row, so it inserts over the deleted one by id and writes the other
  // columns; the empty deleted_at in `job` makes the row live again.
  ASSERT_OK(db_.Save(ctx_, job));
  // Save writes zero values as they are, so order becomes 0, not the default 3. Empty meta becomes
  // "{}" because that column has FillOnSave.
  job.order = 0;
  job.meta = "";
  clock_.Advance(1h);
  ASSERT_OK(db_.Save(ctx_, job));
  const Job saved = MUST(row.First());
  EXPECT_EQ(saved.order, 0);
  EXPECT_EQ(saved.meta, "{}");
  EXPECT_EQ(saved.updated_at, clock_.Now());

  EXPECT_EQ(MUST(row.Unscoped().Delete()), 1);
  EXPECT_EQ(MUST(Jobs().Unscoped().Count()), 0);
}

TEST_P(RecordLayer, ConflictingInserts) {
  const Job first = Add("a", "old", 1);
  Job again = {.job_id = "a", .status = "new", .cost = 2};
  EXPECT_FALSE(MUST(db_.CreateIfAbsent(ctx_, again)));
  EXPECT_FALSE(MUST(db_.CreateIfAbsent(ctx_, again, {"job_id"})));
  EXPECT_EQ(again.id, 0u);

  // The row takes cost 2 from the refused insert and enabled from the value given; status is not
  // among the changes and stays "old".
  ASSERT_OK(db_.Upsert(ctx_, again, {"job_id"}, {Excluded("cost"), {"enabled", false}}));
  EXPECT_EQ(again.id, first.id);
  ASSERT_OK(Jobs().Where("job_id = 'a'").FirstOrCreate(again));
  EXPECT_EQ(again.status, "old");
  EXPECT_EQ(again.cost, 2);
  EXPECT_FALSE(again.enabled);

  Job other = {.job_id = "b"};
  ASSERT_OK(Jobs().Where("job_id = 'b'").FirstOrCreate(other));
  Job third = {.job_id = "c"};
  EXPECT_TRUE(MUST(db_.CreateIfAbsent(ctx_, third)));
  EXPECT_THAT(Names(Jobs()), ElementsAre("a", "b", "c"));
}

// A long text of a record that is kept goes into the statement and back, not copied, whether the
// statement succeeds or fails; a short one, and one stored in a form of its own, are copied.
TEST_P(RecordLayer, LongTextsOfAKeptRecordAreWrittenAndStayInIt) {
  const std::string long_text(100'000, 'o');
  const std::string long_json = "[\"" + std::string(100'000, 'j') + "\"]";
  const auto job_of = [&](std::string job_id) {
    return Job{.job_id = std::move(job_id),
               .meta = long_json,
               .reviews = long_json,
               .operator_ = long_text};
  };
  const auto stored = [&](const Job& job) {
    const Job row = MUST(Jobs().WhereID(job.id).First());
    return row.operator_ + row.meta + row.reviews;
  };
  // Moving a long std::string hands on its heap buffer, while a copy gets another. So an equal
  // address shows that operator_ went out and came back without being copied; for meta and reviews
  // only the content is compared.
  const auto expect_kept = [&](const Job& job, const char* held) {
    EXPECT_EQ(job.operator_, long_text);
    EXPECT_EQ(job.operator_.data(), held);  // lent, not copied
    EXPECT_EQ(job.meta, long_json);
    EXPECT_EQ(job.reviews, long_json);
  };

  Job created = job_of("a");
  const char* held = created.operator_.data();
  ASSERT_OK(db_.Create(ctx_, created));
  expect_kept(created, held);
  EXPECT_EQ(stored(created), long_text + long_json + long_json);

  Job duplicate = job_of("a");
  held = duplicate.operator_.data();
  EXPECT_FALSE(db_.Create(ctx_, duplicate));
  expect_kept(duplicate, held);

  ASSERT_OK(db_.Upsert(ctx_, duplicate, {"job_id"}, {Excluded("operator")}));
  expect_kept(duplicate, held);
  EXPECT_EQ(duplicate.id, created.id);

  std::vector<Job> several = {job_of("b"), job_of("c")};
  // Taken from the element in the vector, since filling the vector copied the texts.
  const char* first = several[0].operator_.data();
  ASSERT_OK(db_.CreateAll(ctx_, several));
  expect_kept(several[0], first);
  EXPECT_EQ(several[1].operator_, long_text);
  EXPECT_EQ(stored(several[1]), long_text + long_json + long_json);
}

// The same for an update of a kept record, and the save of one that is stored, whether the update
// runs, fails in the database, or is refused before any statement.
TEST_P(RecordLayer, LongTextsOfAKeptRecordAreUpdatedAndStayInIt) {
  const std::string long_text(100'000, 'u');
  const std::string long_json = "[\"" + std::string(100'000, 'k') + "\"]";
  Add("taken");
  Job job = {.job_id = "a"};
  ASSERT_OK(db_.Create(ctx_, job));
  job.operator_ = long_text;
  job.meta = long_json;
  job.reviews = long_json;
  const char* held = job.operator_.data();
  const auto expect_kept = [&] {
    EXPECT_EQ(job.operator_, long_text);
    EXPECT_EQ(job.operator_.data(), held);  // lent, not copied
    EXPECT_EQ(job.meta, long_json);
    EXPECT_EQ(job.reviews, long_json);
  };
  const auto row = Jobs().WhereID(job.id);
  const auto stored = [&] {
    const Job found = MUST(row.First());
    return std::vector<std::string>{found.job_id, found.status, found.operator_, found.meta,
                                    found.reviews};
  };
  const std::vector<std::string_view> texts = {"operator", "meta", "reviews"};

  EXPECT_EQ(MUST(row.UpdateFrom(job, texts)), 1);
  expect_kept();
  EXPECT_THAT(stored(), ElementsAre("a", "pending", long_text, long_json, long_json));

  // Collides with the row added first, so the update fails in the database, after the statement
  // was given its texts.
  job.job_id = "taken";
  job.operator_ = std::string(100'000, 'v');
  held = job.operator_.data();
  const Result<int64_t> duplicate = row.UpdateFrom(job, {"job_id", "operator", "meta"});
  EXPECT_TRUE(duplicate.error().Is(ErrorKind::kUniqueViolation)) << ErrorText(duplicate);
  EXPECT_EQ(job.operator_, std::string(100'000, 'v'));
  EXPECT_EQ(job.operator_.data(), held);
  EXPECT_EQ(job.meta, long_json);

  job.job_id = "a";
  job.operator_ = long_text;
  held = job.operator_.data();
  // 2^64 - 1 fits no bigint, so the update is refused before any statement. The id stands second
  // in the list, behind a long text that must be in the record afterwards all the same.
  job.id = std::numeric_limits<uint64_t>::max();
  EXPECT_THAT(ErrorText(row.UpdateFrom(job, {"operator", "id", "meta"})), HasSubstr("超出范围"));
  job.id = MUST(row.First()).id;
  expect_kept();
  EXPECT_THAT(stored(), ElementsAre("a", "pending", long_text, long_json, long_json));

  job.status = "done";
  ASSERT_OK(db_.Save(ctx_, job));
  expect_kept();
  EXPECT_THAT(stored(), ElementsAre("a", "done", long_text, long_json, long_json));
}

// A text handed over in pieces of `piece` bytes, and after `fail_after` bytes, if any, a failure.
TextPieces PiecesOf(std::string text, size_t piece, std::optional<size_t> fail_after = {}) {
  // Read before the move below, which takes the content out of `text`.
  const size_t size = text.size();
  auto write = [text = std::move(text), piece,
                fail_after](const TextPieces::Sink& sink) -> Result<void> {
    for (size_t at = 0; at < text.size(); at += piece) {
      // Tested at the start of a piece, so the failure comes with the first piece that begins at
      // or after `fail_after`.
      if (fail_after && at >= *fail_after) return Errorf("sealing failed");
      TRY(sink(std::string_view(text).substr(at, piece)));
    }
    return {};
  };
  return {.size = size, .write = std::make_shared<const TextPieces::Writer>(std::move(write))};
}

// A text written as it is sent, long (streamed where the driver can) or short, is stored as the
// same text sent whole; a writer that fails, or gives another length than it said, fails the
// statement and its transaction, and leaves the session sound.
TEST_P(RecordLayer, TextWrittenAsItIsSentIsStoredAsTheWholeText) {
  const auto stored_meta = [&](std::string job_id, Value meta) -> Result<std::string> {
    Job job = Add(std::move(job_id));
    TRY(db_.Exec(ctx_, Sql{"UPDATE jobs SET meta = ? WHERE id = ?", {std::move(meta), job.id}}));
    return MUST(Jobs().WhereID(job.id).First()).meta;
  };
  for (const size_t length : {size_t{40}, size_t{3} << 20}) {
    const std::string text = R"({"a":")" + std::string(length, 'p') + R"(","b":[1,2]})";
    // The pieces are compared with this text read back, not with `text`: PostgreSQL's jsonb
    // rewrites the spacing, so the two can differ.
    const std::string whole = MUST(stored_meta(fmt::format("whole-{}", length), text));
    // Seven bytes cut the text into many pieces; 5 MiB is more than even the longer text, which
    // then comes in one.
    for (const size_t piece : {size_t{7}, size_t{5} << 20}) {
      EXPECT_EQ(
          MUST(stored_meta(fmt::format("pieces-{}-{}", length, piece), PiecesOf(text, piece))),
          whole)
          << length << " in pieces of " << piece;
    }
    TextPieces longer = PiecesOf(text, 1 << 16);
    --longer.size;
    EXPECT_THAT(ErrorText(stored_meta(fmt::format("longer-{}", length), longer)),
                HasSubstr("longer than"));

    const auto half_then_fail = [&](const Database& tx) -> Result<void> {
      Job job{.job_id = fmt::format("lost-{}", length)};
      TRY(tx.Create(ctx_, job));
      // Quarters that fail past the middle, so part of the text has been given when the writer
      // stops.
      TRY(tx.Exec(ctx_, Sql{"UPDATE jobs SET meta = ? WHERE id = ?",
                            {PiecesOf(text, text.size() / 4, text.size() / 2), job.id}}));
      return {};
    };
    EXPECT_THAT(ErrorText(db_.Transaction(ctx_, half_then_fail)), HasSubstr("sealing failed"));
    // The insert before the failed update is rolled back with it. The "longer" rows were added
    // outside a transaction, so they exist, but their meta is still the "{}" that the insert
    // filled in.
    EXPECT_EQ(MUST(Jobs().Where("job_id LIKE 'lost-%'").Count()), 0);
    EXPECT_EQ(MUST(Jobs().Where("job_id LIKE 'longer-%' AND meta <> '{}'").Count()), 0);
  }
}

TEST_P(RecordLayer, CreateAllStoresAllOrNone) {
  std::vector<Job> jobs;
  for (int i = 0; i < 1500; ++i) jobs.push_back({.job_id = std::to_string(i)});
  std::vector<Job> with_duplicate = jobs;
  // The last row clashes with the first, so however many statements the list takes, the rows
  // before it have to be undone.
  with_duplicate.back().job_id = "0";
  EXPECT_FALSE(db_.CreateAll(ctx_, with_duplicate));
  EXPECT_EQ(MUST(Jobs().Count()), 0);

  ASSERT_OK(db_.CreateAll(ctx_, jobs));
  // Looks up one record from the middle by its new id, which shows that ids go back to the records
  // they belong to.
  EXPECT_EQ(MUST(Jobs().WhereID(jobs[1234].id).First()).job_id, "1234");
}

TEST_P(RecordLayer, FiltersListsAndPages) {
  Add("a", "done");
  // Sets `a` half a second before `b` and `c`, so that the comparison of created_at below finds it
  // alone.
  clock_.Advance(500ms);
  Add("b", "done");
  Add("c", "?");
  const std::vector<std::string> none;
  EXPECT_THAT(Names(Jobs().Where("job_id IN ?", std::set<std::string>{"a", "c"})),
              ElementsAre("a", "c"));
  EXPECT_THAT(Names(Jobs().Where("id NOT IN (?)", std::vector{1, 2})), ElementsAre("c"));
  // PostgreSQL has no syntax for an empty list, yet the query must work: IN finds nothing, and NOT
  // IN, in lower case too, finds all.
  EXPECT_THAT(Names(Jobs().Where("job_id IN ?", none)), IsEmpty());
  EXPECT_THAT(Names(Jobs().Where("job_id not in (?)", none)), ElementsAre("a", "b", "c"));
  // The question marks in the string and in the comment are no placeholders, so one value is
  // enough.
  EXPECT_THAT(Names(Jobs().Where("status = '?' AND id > ? /* ? */", 0)), ElementsAre("c"));
  EXPECT_THAT(Names(Jobs().Where("created_at < ?", clock_.Now())), ElementsAre("a"));
  EXPECT_THAT(Names(Jobs().WhereIfSet("status = ?", "").WhereIfSet("id = ?", 2)), ElementsAre("b"));
  // An optional that holds false counts as set. enabled defaults to true, so nothing matches; with
  // the condition dropped, three rows would.
  EXPECT_THAT(Names(Jobs().WhereIfSet("enabled = ?", std::optional(false))), IsEmpty());
  EXPECT_THAT(Names(Jobs().Where("id IN (?)", Jobs().WhereID(3).Select("id").ToSql())),
              ElementsAre("c"));
  // An id that no bigint holds is a record that is not there, wherever it is bound.
  for (const uint64_t beyond : {uint64_t{1} << 63, UINT64_MAX}) {
    EXPECT_THAT(Names(Jobs().WhereID(beyond)), IsEmpty());
    EXPECT_THAT(Names(Jobs().Where("id = ? OR job_id = ?", beyond, "a")), ElementsAre("a"));
    EXPECT_THAT(Names(Jobs().Where("id IN ?", std::vector<uint64_t>{beyond, 2})), ElementsAre("b"));
    EXPECT_EQ(MUST(Jobs().Where("\"order\" = ?", beyond).Count()), 0);
    EXPECT_EQ(MUST(Jobs().Where("id = ?", beyond).Update({{"status", "x"}})), 0);
    EXPECT_EQ(MUST(Jobs().Where("id = ?", beyond).Delete()), 0);
  }
  EXPECT_THAT(Names(Jobs().Offset(2)), ElementsAre("c"));
  // The number of rows to skip, about 20 times INT64_MAX, fits no int64_t; such a page has to come
  // back empty.
  EXPECT_THAT(Names(Jobs().Page(INT64_MAX, 20)), IsEmpty());
  EXPECT_THAT(ErrorText(Jobs().Where("id = ? OR id = ?", 1).Find()), HasSubstr("1 values for 2"));
  EXPECT_FALSE(Jobs().Where("id = ?").Find());

  // By falling id the pages are [c b] and [a], so page 2 holds one row, while the total counts all
  // three.
  const auto page = MUST(Jobs().Order("id DESC").FindPage(2, 2));
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.list.size(), 1u);
  EXPECT_EQ(page.list[0].job_id, "a");
  EXPECT_EQ(MUST(Jobs().Order("status DESC").First()).job_id, "a");
}

// BatchEnd gives the index after the last row of the batch that starts at `begin`. From index 4
// with budget 9, the sizes 0 and 4 fit and the next 6 would make 10, so it gives 6.
TEST(ListedRows, ABatchTakesRowsWithinItsBudgetAndARowOverItAlone) {
  const std::vector<int64_t> sizes = {3, 3, 3, 20, 0, 4, 6, 1};
  struct Case {
    size_t begin;
    int64_t budget;
    size_t max_rows;
    size_t end;
  };
  for (const auto& [begin, budget, max_rows, end] : {
           Case{0, 9, 10, 3},  // exactly the budget
           Case{0, 8, 10, 2},  // one byte short of the third
           Case{0, 9, 2, 2},   // the count bounds it too
           Case{2, 9, 10, 3},  // the next is over the budget
           Case{3, 9, 10, 4},  // over it: alone, and nothing joins it
           Case{4, 9, 10, 6},  // an empty row (gone) weighs nothing
           Case{6, 9, 10, 8},  // to the end
           Case{8, 9, 10, 8},  // nothing left
       }) {
    EXPECT_EQ(BatchEnd(sizes, begin, budget, max_rows), end) << begin << " " << budget;
  }
}

TEST_P(RecordLayer, ListedRowsComeInTheOrderOfTheirKeysReadABatchAtATime) {
  // Rows of repeated letters, which the database compresses to almost nothing; each counts as its
  // whole text, so that with this budget the batches are [f e] [d] [c] [b a].
  const auto add = [&](std::string name, size_t length) {
    Job job = {.job_id = name, .secret = std::string(length, name[0])};
    MUST(db_.Create(ctx_, job));
    return job.id;
  };
  std::vector<uint64_t> ids;
  for (const auto& [name, length] : std::vector<std::pair<std::string, size_t>>{
           {"a", 3000}, {"b", 3000}, {"c", 50'000}, {"d", 3000}, {"e", 3000}, {"f", 3000}}) {
    // Puts each new id in front, so the list runs from `f` down to `a`, against the order of
    // insertion.
    ids.insert(ids.begin(), add(name, length));
  }
  // Two rows of 3000 letters fit the budget of 7000. The 50,000 of `c` do not, so `d` makes a
  // batch by itself.
  ListedRows<Job> listed(Jobs().Where("job_id <> ?", "none"), ids, "id", &Job::id, 7000);
  const auto read = [&](uint64_t id) {
    std::optional<Job> job = MUST(listed.Read(id));
    return job ? job->job_id + ":" + std::to_string(job->secret.size()) + job->secret.substr(0, 1)
               : "gone";
  };
  EXPECT_EQ(read(ids[0]), "f:3000f");
  // Gone after its batch was read: still written; gone before: left out.
  ASSERT_OK(Jobs().WhereID(ids[1]).Delete());
  ASSERT_OK(Jobs().WhereID(ids[5]).Delete());
  EXPECT_EQ(read(ids[1]), "e:3000e");
  EXPECT_EQ(read(ids[2]), "d:3000d");
  // The long row is read after the one before it, on its own.
  ASSERT_OK(Jobs().WhereID(ids[3]).Update({{"secret", std::string(50'000, 'z')}}));
  EXPECT_EQ(read(ids[3]), "c:50000z");
  // A row that grew since it was measured is read alone rather than with its batch.
  ASSERT_OK(Jobs().WhereID(ids[4]).Update({{"secret", std::string(50'000, 'y')}}));
  // `b` and `a` were measured at about 6000 together. With `b` at 50,000 the batch passes its
  // limit, which puts the line in the log, and `b` is then read by itself.
  EXPECT_EQ(read(ids[4]), "b:50000y");
  EXPECT_THAT(log_, HasSubstr("larger than its limit"));
  EXPECT_EQ(read(ids[5]), "gone");

  // A long JSON value compressed is measured whole too, and a row that no longer matches is
  // neither measured nor read.
  Job json = {.job_id = "j", .meta = R"({"k": ")" + std::string(1 << 20, 'm') + R"("})"};
  ASSERT_OK(db_.Create(ctx_, json));
  const auto sizes = MUST(Jobs().StoredSizes("id", std::vector{json.id, ids[0]}));
  ASSERT_EQ(sizes.size(), 2u);
  // The JSON row has to measure above 2^20 = 1,048,576 bytes, its number of letters, however small
  // it is when compressed.
  for (const auto& [id, size] : sizes) EXPECT_GT(size, id == json.id ? 1 << 20 : 3000) << id;
  ListedRows<Job> others(Jobs().Where("job_id <> ?", "j"), {json.id, ids[0]});
  EXPECT_FALSE(MUST(others.Read(json.id)).has_value());
  EXPECT_EQ(MUST(others.Read(ids[0]))->job_id, "f");
}

// 6500 + 1000 exceeds 7000, so `a` goes alone, and the other five come to about 5000 as measured.
// Then each grows to 5000, 25,000 in all, against twice the budget, 14,000.
TEST_P(RecordLayer, ABatchOfListedRowsThatGrewIsStoppedOnceAndReadARowAtATime) {
  // With this budget row a is read alone and the rest as one batch, as they were measured.
  std::vector<uint64_t> ids;
  for (const auto& [name, length] : std::vector<std::pair<std::string, size_t>>{
           {"a", 6500}, {"b", 1000}, {"c", 1000}, {"d", 1000}, {"e", 1000}, {"f", 1000}}) {
    Job job = {.job_id = name, .secret = std::string(length, name[0])};
    MUST(db_.Create(ctx_, job));
    ids.push_back(job.id);
  }
  ListedRows<Job> listed(Jobs(), ids, "id", &Job::id, 7000);
  EXPECT_EQ(MUST(listed.Read(ids[0]))->secret.size(), 6500u);
  // All of the batch grew past twice the budget: however much of it is left, each further try
  // would be stopped again, at the cost of another connection.
  ASSERT_OK(Jobs().Where("job_id <> ?", "a").Update({{"secret", std::string(5000, 'g')}}));
  std::string read;
  for (size_t at = 1; at < ids.size(); ++at) {
    const std::optional<Job> job = MUST(listed.Read(ids[at]));
    ASSERT_TRUE(job.has_value()) << at;
    read += job->job_id + ":" + std::to_string(job->secret.size()) + " ";
  }
  EXPECT_EQ(read, "b:5000 c:5000 d:5000 e:5000 f:5000 ");
  // One stopped statement is allowed: after it the rest is read row by row, without another try at
  // a batch.
  EXPECT_EQ(CountOccurrences(log_, "larger than its limit"), 1u) << log_;
}

TEST_P(RecordLayer, AJsonValueIsMeasuredAsTheTextThatItIsReadAs) {
  // Short enough to be stored as it is, uncompressed; each control character is read as six.
  std::string escapes;
  // 7 and 30 share no factor, so 30 steps pass through each code from 1 to 30, and never 0.
  // PostgreSQL writes five of them (8, 9, 10, 12, 13) as two characters and the other 25 as six:
  // 160 for 30, about 5.3 each, hence the factor 5 below.
  for (int n = 0; n < 1500; ++n) escapes += static_cast<char>(1 + (n * 7) % 30);
  Job job = {.job_id = "j", .meta = json::Encode(Json{{"k", escapes}})};
  MUST(db_.Create(ctx_, job));
  const size_t read = MUST(Jobs().WhereID(job.id).First()).meta.size();
  ASSERT_GT(read, 5 * escapes.size());
  const auto sizes = MUST(Jobs().StoredSizes("id", std::vector{job.id}));
  ASSERT_EQ(sizes.size(), 1u);
  // The measure may be too high but not too low, or a batch could pass its budget.
  EXPECT_GE(sizes.front().second, static_cast<int64_t>(read));
}

TEST_P(RecordLayer, AggregatesAndJoins) {
  // SUM over no rows is NULL in SQL; it has to arrive as 0.
  EXPECT_EQ(MUST(Jobs().Sum("cost")), 0);
  Add("a", "done", 1.5);
  Add("b", "done", 2.5);
  Add("c", "failed", 3);
  // PostgreSQL rejects ordering by a plain column beside an aggregate, so Sum must leave the order
  // out. The decimal total still has to read as the whole number 7.
  EXPECT_EQ(MUST(Jobs().Order("id").Sum<int64_t>("cost")), 7);
  EXPECT_EQ(MUST(Jobs().Aggregate<Time>("MAX(created_at)")), clock_.Now());

  const auto by_status = Jobs().Group("status").Order("status");
  // On a grouped query Count gives the number of groups, "done" and "failed", not of rows.
  EXPECT_EQ(MUST(by_status.Count()), 2);
  const auto tallies =
      MUST(by_status.Select("status, COUNT(*) AS count, SUM(cost) AS cost, MAX(deleted_at) AS last")
               .Having("COUNT(*) > ?", 1)
               .Scan<Tally>());
  EXPECT_EQ(json::Encode(tallies), R"([{"status":"done","count":2,"cost":4,"last":null}])");
  EXPECT_EQ(ErrorText(by_status.Select("COUNT(*) AS cuont").Scan<Tally>()),
            "no member takes column cuont");

  // The table joins itself, so a column name without its table would be ambiguous, in the
  // soft-deletion condition too. The values must follow the order of the SQL: "b" for the join,
  // then 2.5.
  const auto joined = Jobs().Join("JOIN jobs o ON o.status = jobs.status AND o.job_id = ?", "b");
  EXPECT_EQ(MUST(joined.Where("jobs.cost < ?", 2.5).First()).job_id, "a");
}

TEST_P(RecordLayer, TransactionsCommitRollBackAndNest) {
  const auto add_then_fail = [&](const Database& tx) -> Result<void> {
    TRY(tx.Create(ctx_, Job{.job_id = "lost"}));
    return tx.Create(ctx_, Job{.job_id = "lost"});
  };
  EXPECT_TRUE(db_.Transaction(ctx_, add_then_fail).error().Is(ErrorKind::kUniqueViolation));
  // An exception has to roll back as well, and then reach the caller.
  EXPECT_THROW((void)db_.Transaction(ctx_,
                                     [&](const Database& tx) -> Result<void> {
                                       TRY(tx.Create(ctx_, Job{.job_id = "thrown"}));
                                       throw std::runtime_error("crash");
                                     }),
               std::runtime_error);

  const Database ended = MUST(db_.Transaction(ctx_, [&](const Database& tx) -> Result<Database> {
    TRY(tx.Create(ctx_, Job{.job_id = "outer"}));
    // The failed inner transaction is undone to its savepoint, and the outer one can go on and
    // commit.
    EXPECT_FALSE(tx.Transaction(ctx_, add_then_fail));
    TRY(tx.Transaction(ctx_, [&](auto& inner) { return inner.Create(ctx_, Job{.job_id = "in"}); }));
    return tx;
  }));
  EXPECT_THAT(Names(Jobs()), ElementsAre("in", "outer"));
  // The handle has outlived its transaction; calls through it fail instead of running on the pool.
  EXPECT_FALSE(ended.HealthCheck(ctx_));
}

TEST_P(RecordLayer, ConcurrentWritersAreOrdered) {
  const uint64_t id = Add("a").id;
  const auto increment = [&](const Database& tx, bool advisory) -> Result<int64_t> {
    const auto row = tx.From<Job>(ctx_).WhereID(id);
    if (advisory) TRY(tx.AdvisoryLock(ctx_, "counter"));
    // Both ways hold a lock from before the read until the transaction ends. Without one, two
    // threads could read the same order and an increment would be lost.
    const Job job = TRY((advisory ? row : row.ForUpdate()).First());
    return row.Update({{"order", job.order + 1}});
  };
  std::atomic<int64_t> claims = 0;
  for (const bool advisory : {false, true}) {
    // Declared inside the loop: the jthreads join when the vector goes, so the round with row
    // locks ends before the advisory one begins.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 20; ++i) {
      threads.emplace_back([&] {
        // Testing the status and changing it is one statement, so of the 40 threads one alone
        // finds "pending".
        claims += MUST(Jobs().Where("status = ?", "pending").Update({{"status", "claimed"}}));
        EXPECT_OK(db_.Transaction(ctx_, [&](auto& tx) { return increment(tx, advisory); }));
      });
    }
  }
  EXPECT_EQ(claims, 1);
  EXPECT_EQ(MUST(Jobs().First()).order, 3 + 40);
}

TEST_P(RecordLayer, TheContextStopsAStatement) {
  // The recursion yields its own row again without end, so nothing but the deadline stops the
  // statement.
  const auto endless = db_.Exec(
      ctx_.WithTimeout(100ms),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i FROM n) SELECT COUNT(*) FROM n");
  EXPECT_TRUE(endless.error().Is(ErrorKind::kDeadline));
  EXPECT_OK(db_.HealthCheck(ctx_));
}

// Five rows of eleven bytes of text each, "1" and "abcdefghi1" and so on, in three cells whose
// columns have names of one letter.
TEST_P(RecordLayer, ABoundedReadKeepsWithinItsLimit) {
  // "1" and "abcdefghi1" make 11 bytes. Each cell adds kCellBytes and the one letter of its
  // column's name, the NULL cell too.
  constexpr size_t kRow = 11 + 3 * (1 + ReadLimit::kCellBytes);
  const auto read = [&](ReadLimit limit) {
    return db_.Fetch(ctx_,
                     Expr("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 5) SELECT i, 'abcdefghi' || i AS t, NULL AS z FROM n"),
                     limit);
  };
  const Rows whole = MUST(read({.max_bytes = 5 * kRow}));
  EXPECT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole.At(4, 1), "abcdefghi5");
  // One byte less fails the whole read rather than giving four rows.
  EXPECT_TRUE(read({.max_bytes = 5 * kRow - 1}).error().Is(kErrAnswerTooLarge));
  // Stopping at max_rows is no failure, and the bytes of the rows left out do not count.
  const Rows first = MUST(read({.max_rows = 3, .max_bytes = 3 * kRow}));
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first.columns().size(), 3u);
  EXPECT_EQ(MUST(read({.max_rows = 0})).columns().size(), 3u);
  const Rows none = MUST(db_.Fetch(ctx_, Expr("SELECT 1 AS a WHERE 1 = 0"), {.max_bytes = 1}));
  EXPECT_EQ(none.columns().size(), 1u);
  EXPECT_TRUE(none.empty());
  EXPECT_OK(db_.HealthCheck(ctx_));
}

TEST_P(RecordLayer, RunsOneStatementAndLogsFailuresWithoutValues) {
  Add("a");
  // Two statements in one call are refused, and the count at the end shows that the DELETE did not
  // run.
  EXPECT_FALSE(db_.Exec(ctx_, "SELECT 1; DELETE FROM jobs"));
  EXPECT_FALSE(Jobs().Where("id = ?", "hunter2").First());
  EXPECT_THAT(log_, HasSubstr("WHERE (id = "));
  EXPECT_THAT(log_, Not(HasSubstr("hunter2")));
  EXPECT_EQ(MUST(Jobs().Count()), 1);
}

TEST_P(RecordLayer, SyncAddsWhatIsMissingAndDropsNothing) {
  Add("a");
  MUST(db_.Exec(ctx_, "DROP INDEX idx_jobs_job_id"));
  // Renaming leaves the declared column `order` missing and an undeclared one, `legacy`, in the
  // table. The sync has to add the first and keep the second.
  MUST(db_.Exec(ctx_, R"(ALTER TABLE jobs RENAME COLUMN "order" TO legacy)"));
  MUST(db_.Exec(ctx_, "ALTER TABLE jobs DROP COLUMN cost"));
  ASSERT_OK(db_.SyncSchema(ctx_, {&Job::Table()}));
  // The new order column gives the old row its default 3; cost has no default, so it is NULL
  // there.
  EXPECT_EQ(MUST(Jobs().Where("legacy = 3 AND cost IS NULL").First()).order, 3);
  // The unique index is back, so a second "a" is refused again.
  EXPECT_FALSE(db_.Create(ctx_, Job{.job_id = "a"}));
}

}  // namespace
}  // namespace loom::db
