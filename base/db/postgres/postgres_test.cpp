/*
 * Runs the PostgreSQL driver, its streaming of long parameters and the connection pool against a
 * real server. Each test makes a TestDatabase of its own, which serves as the handle to a pool and
 * gives the server's address; several create the tables of Note or Page with SyncSchema. Results
 * are checked from two sides: what a call returns, and what the server tells of its sessions by
 * state or process id. The server changes state in its own time, so that state is polled with
 * Eventually. Checks of the session's table of long parameters run inside a transaction, which
 * holds one connection throughout.
 */
#include "base/db/postgres/postgres.h"

#include <csignal>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/core/clock.h"
#include "base/core/scope_exit.h"
#include "base/db/postgres/long_parameters.h"
#include "testing/basics/assertions.h"
#include "testing/database/database.h"

namespace loom::db {
namespace {

using test::ErrorText;
using test::Eventually;
using test::TestDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Context kCtx = Context::Background();

// Has a column for each kind of type and default that the schema tests compare: limited text with
// a quote in its default, jsonb, a decimal and a negative integer.
struct Note {
  uint64_t id = 0;
  std::string title;
  std::string body;
  double weight = 0;
  int64_t rank = 0;

  static const db::Table<Note>& Table() {
    static const db::Table<Note> table(
        "notes", {
                     COLUMN(id).PrimaryKey(),
                     COLUMN(title).Varchar(8).NotNull().Default("it's").Index("idx_notes_pair"),
                     COLUMN(body).Jsonb().Default("{}"),
                     COLUMN(weight).Decimal(12, 4).Default(0.5),
                     COLUMN(rank).Default(-1).Index("idx_notes_pair", 1),
                 });
    return table;
  }
};

// The process id of the server session that answers. Two equal ids mean that the pool handed out
// the same connection, a different id that it opened or chose another.
int Backend(const Database& db) { return MUST(db.ScanOne<int>(kCtx, "SELECT pg_backend_pid()")); }

// Counts the sessions of this test's database that are in `state`. The session that asks is left
// out, since it is itself active while the query runs.
int OtherSessions(const TestDatabase& db, std::string_view state) {
  return MUST(db.ScanOne<int>(kCtx,
                              "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = ? AND "
                              "pid <> pg_backend_pid() AND state = ?",
                              db.address().name, state));
}

TEST(Postgres, ConnectionValuesMayHoldAnyCharacter) {
  const TestDatabase db;
  PostgresAddress address = db.address();
  // Pasted unescaped into a connection string, the space and the quote could end the password
  // early and let dbname=postgres pick another database. The check of current_database() below
  // would show it.
  address.password = "a b' dbname=postgres \\";
  const Database opened = MUST(OpenPostgres(kCtx, address));
  EXPECT_EQ(MUST(opened.ScanOne<std::string>(kCtx, "SELECT current_database()")), address.name);
  EXPECT_EQ(MUST(opened.ScanOne<std::string>(kCtx, "SHOW TimeZone")), "Asia/Shanghai");

  // libpq can expand a database name that contains "=" as a whole connection string. The error
  // shows that the name was looked up as it stands.
  address.name = "dbname=postgres";
  EXPECT_THAT(ErrorText(OpenPostgres(kCtx, address)), HasSubstr("does not exist"));
}

TEST(Postgres, RepairsHostileTextAndReadsEveryFormOfTime) {
  const TestDatabase db;
  ASSERT_OK(db.SyncSchema(kCtx, {&Note::Table()}));
  Note created{.title = std::string("a\0b\xff", 4), .body = R"("\u0000\\u0000")"};
  ASSERT_OK(db.Create(kCtx, created));
  const Note note = MUST(db.From<Note>(kCtx).First());
  EXPECT_EQ(note.title, "ab\uFFFD");
  EXPECT_EQ(note.body, R"("\\u0000")");
  // What is answered from the record is what its row holds, after any write that takes it.
  EXPECT_EQ(created.title, note.title);
  created.title = std::string("c\0d", 3);
  ASSERT_OK(db.Save(kCtx, created));
  EXPECT_EQ(created.title, "cd");
  created.title = std::string("e\0f\xfe", 4);
  ASSERT_OK(db.From<Note>(kCtx).WhereID(created.id).UpdateFrom(created, {"title"}));
  EXPECT_EQ(created.title, MUST(db.From<Note>(kCtx).First()).title);
  EXPECT_EQ(created.title, "ef\uFFFD");
  EXPECT_TRUE(MUST(db.ScanOne<bool>(kCtx, R"(SELECT '{"k":1}'::jsonb ?? ?)", "k")));

  // 20:00 UTC is 04:00 on the next day in Asia/Shanghai, the zone of the session. DATE therefore
  // gives May 2, and a date without a zone is read as midnight UTC.
  const Time time = MUST(Time::ParseRfc3339("2024-05-01T20:00:00.25Z"));
  EXPECT_EQ(MUST(db.ScanOne<Time>(kCtx, "SELECT ?", time)), time);
  EXPECT_EQ(MUST(db.ScanOne<Time>(kCtx, "SELECT DATE(?)", time)).Rfc3339(Zone::Utc()),
            "2024-05-02T00:00:00Z");
  // The session's zone decides the offset with which the server writes a time. A
  // default-constructed Time must read back as the same instant under another zone too.
  MUST(db.Exec(kCtx, "SET TimeZone = 'America/New_York'"));
  EXPECT_EQ(MUST(db.ScanOne<Time>(kCtx, "SELECT ?", Time())), Time());
}

TEST(Postgres, SyncAltersColumnsOnceAndNeverCutsValues) {
  std::vector<std::string> statements;
  // The negative threshold lets even the quickest statement count as slow, so that the log shows
  // what a sync sends.
  const TestDatabase db(
      {.statement_log = [&](auto line) { statements.emplace_back(line); }, .slow_statement = -1s});
  // Differs from Note in every column but id: the types of title, body and rank, the scale of
  // weight, the defaults and the NOT NULLs. The index is missing as well.
  MUST(db.Exec(kCtx,
               "CREATE TABLE notes (id bigserial PRIMARY KEY, title text, body text DEFAULT '', "
               "weight numeric(12,2) NOT NULL, rank integer DEFAULT 7)"));
  MUST(db.Exec(kCtx, "INSERT INTO notes VALUES (9, 'much too long', '[]', 1.25)"));
  // "much too long" has 13 characters and the new type allows 8. The change casts by way of text,
  // so the server refuses the value where a direct cast to varchar(8) would cut it.
  EXPECT_THAT(ErrorText(db.SyncSchema(kCtx, {&Note::Table()})), HasSubstr("value too long"));

  MUST(db.Exec(kCtx, "UPDATE notes SET title = 'short'"));
  ASSERT_OK(db.SyncSchema(kCtx, {&Note::Table()}));
  // Gets id 1, since the explicit 9 above did not advance the sequence, and shows the new
  // defaults. Row 9 keeps its rank of 7, because a changed default applies to later inserts alone.
  MUST(db.Exec(kCtx, "INSERT INTO notes DEFAULT VALUES"));
  EXPECT_THAT(MUST(db.Scan<std::string>(kCtx, "SELECT notes::text FROM notes ORDER BY id")),
              ElementsAre("(1,it's,{},0.5000,-1)", "(9,short,[],1.2500,7)"));
  EXPECT_FALSE(db.Exec(kCtx, "UPDATE notes SET title = NULL"));
  // title is declared first, yet the index starts with rank, the column declared with position 1.
  EXPECT_THAT(
      MUST(db.ScanOne<std::string>(kCtx, "SELECT pg_get_indexdef('idx_notes_pair'::regclass)")),
      HasSubstr("(rank, title)"));

  // Forgets the statements of the first sync. The two that a second one sends are the dialect's
  // lists of columns and of indexes; an ALTER here would mean that a type or default is spelled
  // unlike the catalogue's and would be altered at every start.
  statements.clear();
  ASSERT_OK(db.SyncSchema(kCtx, {&Note::Table()}));
  EXPECT_EQ(statements.size(), 2u) << "only the catalogue is read";
}

TEST(Postgres, ASwallowedFailureDoesNotPassForACommit) {
  const TestDatabase db;
  // Hides the failure by returning success. The server has already aborted the transaction and
  // answers its COMMIT with a rollback, not with an error, so Transaction itself has to report
  // that nothing was committed.
  const auto swallow = [](const Database& tx) -> Result<void> {
    EXPECT_FALSE(tx.Exec(kCtx, "SELECT 1/0"));
    return {};
  };
  EXPECT_THAT(ErrorText(db.Transaction(kCtx, swallow)), HasSubstr("cannot commit"));
  EXPECT_OK(db.HealthCheck(kCtx));
}

TEST(Postgres, CancellingEndsTheStatementOnTheServer) {
  const TestDatabase db;
  const Canceller canceller;
  // Declared last, the thread is joined before the canceller and the database that it uses are
  // destroyed.
  std::jthread sleeper([&] {
    const auto slept = db.Exec(canceller.context(), "SELECT pg_sleep(100)");
    EXPECT_TRUE(slept.error().Is(ErrorKind::kCancelled));
  });
  // Waits until the server runs the statement; cancelled earlier, the call might end without ever
  // having sent it.
  ASSERT_TRUE(Eventually([&] { return OtherSessions(db, "active") == 1; }));
  canceller.Cancel();
  // The caller's error alone does not prove this: an abandoned pg_sleep would go on for its 100
  // seconds.
  EXPECT_TRUE(Eventually([&] { return OtherSessions(db, "active") == 0; }));
}

TEST(Postgres, ASilentServerDoesNotHoldUpTheCaller) {
  const TestDatabase db;
  const int backend = Backend(db);
  // A stopped process keeps its socket open but answers nothing, so no network error can end the
  // wait. The signal needs a server on the same machine whose processes the test may signal.
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  // Runs before `db` is destroyed, also when a check fails, so that no stopped process is left
  // behind.
  const ScopeExit resume([&] { kill(backend, SIGCONT); });
  EXPECT_TRUE(db.HealthCheck(kCtx.WithTimeout(50ms)).error().Is(ErrorKind::kDeadline));
  // The connection whose answer never came must not be handed out again; a late answer could be
  // taken for that of the next statement.
  EXPECT_NE(Backend(db), backend);
}

TEST(Postgres, ABoundedReadStopsTheServerAtTheLimit) {
  const TestDatabase db;
  // The whole answer would be 100 million rows of a million bytes. At about four rows the byte
  // limit is reached, so a quick end shows that the rest was neither read nor awaited.
  const Time started = SystemClock().Now();
  const auto endless =
      db.Fetch(kCtx, Expr("SELECT repeat('a', 1000000), generate_series(1, 100000000)"),
               {.max_bytes = 4'000'000});
  EXPECT_TRUE(endless.error().Is(kErrAnswerTooLarge));
  EXPECT_LT(SystemClock().Now() - started, 10s);
  EXPECT_TRUE(Eventually([&] { return OtherSessions(db, "active") == 0; }));

  // Reaching max_rows is no error, unlike max_bytes: the rows read so far are the answer. The
  // server must still be stopped, as it has almost all rows left to send.
  const auto more = db.Fetch(kCtx, Expr("SELECT generate_series(1, 100000000)"), {.max_rows = 2});
  EXPECT_EQ(MUST(more).size(), 2u);
  EXPECT_TRUE(Eventually([&] { return OtherSessions(db, "active") == 0; }));
  EXPECT_OK(db.HealthCheck(kCtx));
}

TEST(Postgres, ReadsBinaryCellsAsTheirBytes) {
  const TestDatabase db;
  // Reads the same cells once without a row limit and once with one, so that both kinds of read
  // must decode bytea alike.
  for (const ReadLimit limit : {ReadLimit(), ReadLimit{.max_rows = 1}}) {
    const Rows rows = MUST(db.Fetch(kCtx, Expr(R"(SELECT 'hi'::bytea, '\x00ff'::bytea)"), limit));
    EXPECT_EQ(rows.columns()[0].kind, ColumnKind::kBytes);
    EXPECT_EQ(rows.At(0, 0), "hi");
    // The server's text form of this cell is \x00ff, six characters; the cell must hold the two
    // bytes themselves. The length is given because the first of them is NUL.
    EXPECT_EQ(rows.At(0, 1), std::string_view("\0\xff", 2));
  }
}

// slug is the column that can fail, by its unique index or its length, while text and doc take
// long values as text and as jsonb.
struct Page {
  uint64_t id = 0;
  std::string slug;
  std::string text;
  std::string doc;

  static const db::Table<Page>& Table() {
    static const db::Table<Page> table("pages", {
                                                    COLUMN(id).PrimaryKey(),
                                                    COLUMN(slug).Varchar(16).Unique().NotNull(),
                                                    COLUMN(text),
                                                    COLUMN(doc).Jsonb().Default("{}"),
                                                });
    return table;
  }
};

// Longer than a parameter that is sent whole, with every character that a stream could spoil.
std::string LongText(std::string_view seed) {
  // The seed begins each repetition, so texts of different seeds differ throughout and a mix-up of
  // two parameters shows.
  const std::string piece =
      fmt::format("{} it's \"quoted\" \\ back\\\\slash\ttab\nline\r\n 中文 ", seed);
  // Grows by whole repetitions to at least 3,145,745 bytes, 17 more than three times kStreamPiece,
  // so that one piece of the stream cannot hold it.
  std::string text;
  while (text.size() < (3 << 20) + 17) text += piece;
  return text;
}

// Writes the object just as the server prints jsonb, with one space after the colon, so that it
// can be compared byte for byte. Of the control characters it escapes the three that LongText
// holds; another would make the JSON invalid.
std::string JsonOf(std::string_view text) {
  std::string json = "{\"k\": \"";
  for (const char c : text) {
    // Adds the backslash alone; the character itself follows through the last branch below.
    if (c == '"' || c == '\\') json += '\\';
    if (c == '\n')
      json += "\\n";
    else if (c == '\r')
      json += "\\r";
    else if (c == '\t')
      json += "\\t";
    else
      json += c;
  }
  return json + "\"}";
}

// Must be given the handle of a transaction: the table belongs to one session, and another
// connection of the pool would have its own or none. The query has no long parameter, so it leaves
// the rows as they are.
int64_t StreamedRows(const Database& db) {
  return MUST(db.ScanOne<int64_t>(kCtx, "SELECT COUNT(*) FROM pg_temp.loom_long_parameters"));
}

TEST(Postgres, LongParametersAreWrittenAndReadBackByteForByte) {
  const TestDatabase db;
  ASSERT_OK(db.SyncSchema(kCtx, {&Page::Table()}));
  const std::string text = LongText("a");
  // NUL goes and a broken byte becomes U+FFFD, as in a short text.
  Page page{.slug = "a", .text = text + std::string("\0\xff", 2) + "end", .doc = JsonOf(text)};
  ASSERT_OK(db.Create(kCtx, page));
  EXPECT_NE(page.id, 0u) << "the key comes back";
  const std::string repaired = text + "\uFFFDend";
  EXPECT_EQ(page.text, repaired);
  Page read = MUST(db.From<Page>(kCtx).WhereID(page.id).First());
  EXPECT_EQ(read.text, repaired);
  EXPECT_EQ(read.doc, JsonOf(text)) << "the server's own form of the json";
  // The operator ->> undoes the JSON escapes, so this compares the text that the server
  // understood, not how it was written.
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT doc->>'k' FROM pages")), text);
  EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT COUNT(*) FROM pages WHERE text = ?", repaired)),
            1);

  const std::string other = LongText("b");
  page.text = other;
  page.doc = JsonOf(other);
  ASSERT_OK(db.From<Page>(kCtx).WhereID(page.id).UpdateFrom(page, {"text", "doc"}));
  read = MUST(db.From<Page>(kCtx).WhereID(page.id).First());
  EXPECT_EQ(read.text, other);
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT doc->>'k' FROM pages")), other);

  // RETURNING and the count of rows affected, of a statement of two long texts.
  const Rows returned =
      MUST(db.Fetch(kCtx, Expr("UPDATE pages SET text = ?, doc = ? WHERE slug = ? "
                               "RETURNING octet_length(text), doc->>'k' = ?",
                               text, JsonOf(text), "a", text)));
  EXPECT_EQ(returned.affected(), 1);
  EXPECT_EQ(returned.At(0, 0), std::to_string(text.size()));
  EXPECT_EQ(returned.At(0, 1), "t");
}

TEST(Postgres, LongParametersKeepTheirPlacesAmongOthers) {
  const TestDatabase db;
  const std::string first = LongText("1"), tenth = LongText("10");
  // $1 and $10 are streamed; a "$1" of the statement's own text stays as it is.
  EXPECT_EQ(MUST(db.ScanOne<std::string>(
                kCtx, "SELECT ?::text || '-$1-' || ? || ? || ? || ? || ? || ? || ? || ? || ?",
                first, 2, 3, 4, 5, 6, 7, 8, 9, tenth)),
            first + "-$1-23456789" + tenth);
  // Each typed as the server infers it.
  EXPECT_TRUE(MUST(db.ScanOne<bool>(kCtx, "SELECT ?::jsonb ->> 'k' = ? AND octet_length(?) = ?",
                                    JsonOf(first), first, tenth, tenth.size())));
  // Where the session cannot keep them, they are sent whole.
  ASSERT_OK(db.Transaction(kCtx, [&](const Database& tx) -> Result<void> {
    // Makes the condition of kCanStream false. LOCAL ends the setting with the transaction, so
    // that the connection does not go back to the pool read-only.
    TRY(tx.Exec(kCtx, "SET LOCAL transaction_read_only = on"));
    EXPECT_EQ(TRY(tx.ScanOne<int64_t>(kCtx, "SELECT octet_length(?)", first)), first.size());
    return {};
  }));
  // A bounded read, whose rows hold the long text.
  const Rows rows =
      MUST(db.Fetch(kCtx, Expr("SELECT ? FROM generate_series(1, 5)", first), {.max_rows = 2}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.At(1, 0), first);
}

TEST(Postgres, ALongParameterFailsAsAShortOneWouldAndWritesNothing) {
  const TestDatabase db;
  ASSERT_OK(db.SyncSchema(kCtx, {&Page::Table()}));
  const std::string text = LongText("a");
  ASSERT_OK(db.Create(kCtx, Page{.slug = "a", .text = "short"}));
  const auto taken = db.Create(kCtx, Page{.slug = "a", .text = text});
  EXPECT_TRUE(taken.error().Is(ErrorKind::kUniqueViolation)) << ErrorText(taken);
  // The long text goes to slug and "t" to text. It is streamed as a varchar without a length, so
  // the column's own limit of 16 gives the error.
  EXPECT_THAT(ErrorText(db.Exec(kCtx, "INSERT INTO pages (slug, text) VALUES (?, ?)", text, "t")),
              HasSubstr("value too long for type character varying(16)"));
  EXPECT_THAT(ErrorText(db.Exec(kCtx, "INSERT INTO pages (slug, doc) VALUES ('b', ?)", text)),
              HasSubstr("invalid input syntax for type json"));
  EXPECT_THAT(ErrorText(db.Exec(kCtx, "INSERT INTO nowhere VALUES (?)", text)),
              HasSubstr("does not exist"));

  // In a transaction, the failure leaves it in error, and the transaction keeps nothing.
  const auto failed = db.Transaction(kCtx, [&](const Database& tx) -> Result<void> {
    // Has one long value, its text; the next page has two, text and doc. The counts of 1 and then
    // 2 show that the table is emptied before each such statement, as otherwise the second would
    // be 3.
    EXPECT_OK(tx.Create(kCtx, Page{.slug = "b", .text = text}));
    EXPECT_EQ(StreamedRows(tx), 1) << "the text went by the session's table";
    EXPECT_OK(tx.Create(kCtx, Page{.slug = "c", .text = text, .doc = JsonOf(text)}));
    EXPECT_EQ(StreamedRows(tx), 2) << "only the last statement's texts are kept there";
    EXPECT_TRUE(
        tx.Create(kCtx, Page{.slug = "a", .text = text}).error().Is(ErrorKind::kUniqueViolation));
    EXPECT_THAT(ErrorText(tx.Exec(kCtx, "SELECT 1")), HasSubstr("current transaction is aborted"));
    // Returns success after the failure, so the error comes from the commit, and the pages "b" and
    // "c", which had succeeded, are gone as well.
    return {};
  });
  EXPECT_THAT(ErrorText(failed), HasSubstr("cannot commit"));
  EXPECT_THAT(MUST(db.Scan<std::string>(kCtx, "SELECT slug FROM pages")), ElementsAre("a"));
  EXPECT_OK(db.HealthCheck(kCtx));
}

TEST(Postgres, ALongParameterGivesWhatAShortOneGivesInEveryShapeOfStatement) {
  const TestDatabase db;
  ASSERT_OK(db.Exec(kCtx, "CREATE TABLE kept (k text PRIMARY KEY, v text NOT NULL, b bytea)"));
  // Marks, quotes, comments and dollar quotes of a value are its text, never the statement's.
  const std::string marks = LongText("$1 $10 ?'' \"$2\" -- /* $$ $q$ E'\\'' ");
  // 2,097,152 digits "a" and then "0F" make 1,048,577 bytes, one more than 1 << 20. substr counts
  // from 1, so the two bytes read below are the last ones, aa and 0f.
  const std::string hex = "\\x" + std::string(1 << 21, 'a') + "0F";
  ASSERT_OK(db.Exec(kCtx, "INSERT INTO kept (k, v, b) VALUES (?, ?, ?::bytea)", "m", marks, hex));
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT v FROM kept WHERE k = 'm'")), marks);
  EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT octet_length(b) FROM kept")), (1 << 20) + 1);
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx,
                                         "SELECT encode(substr(b, 1 << 20, 2), 'hex') "
                                         "FROM kept")),
            "aa0f");

  // On either side of the length that is streamed, and the same long text twice.
  ASSERT_OK(db.Transaction(kCtx, [&](const Database& tx) -> Result<void> {
    // The longer text must come first. Its three marks leave three rows in the table; the text of
    // exactly kStreamPiece bytes is sent whole and does not touch the table, so the count is still
    // 3.
    for (const size_t size : {kStreamPiece + 1, kStreamPiece}) {
      const std::string text(size, 'x');
      EXPECT_TRUE(TRY(
          tx.ScanOne<bool>(kCtx, "SELECT ? = ? AND octet_length(?) = ?", text, text, text, size)))
          << size;
      EXPECT_EQ(StreamedRows(tx), 3) << "each mark of a long text is a row of its own";
    }
    return {};
  }));

  // An upsert that writes it on conflict, an update that compares it, a delete that finds it.
  const std::string other = LongText("other");
  // The key "m" exists, so the conflict branch runs and replaces `marks` with the new text and
  // "!". That is why the DELETE by `marks` further down finds no row.
  ASSERT_OK(db.Exec(kCtx,
                    "INSERT INTO kept (k, v) VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = "
                    "EXCLUDED.v || ?",
                    "m", other, "!"));
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT v FROM kept WHERE k = 'm'")), other + "!");
  const Rows updated =
      MUST(db.Fetch(kCtx, Expr("UPDATE kept SET k = ? WHERE v = ? RETURNING k", "n", other + "!")));
  EXPECT_EQ(updated.affected(), 1);
  EXPECT_EQ(MUST(db.Exec(kCtx, "DELETE FROM kept WHERE v = ?", marks)), 0);
  // Removes the only row, so that the count of 0 after the rollback below speaks for the rolled
  // back insert alone.
  const Rows deleted = MUST(db.Fetch(kCtx, Expr("DELETE FROM kept WHERE v = ?", other + "!")));
  EXPECT_EQ(deleted.affected(), 1);

  // A transaction rolled back keeps none of it, and the pool goes on.
  const auto rolled_back = db.Transaction(kCtx, [&](const Database& tx) -> Result<void> {
    TRY(tx.Exec(kCtx, "INSERT INTO kept (k, v) VALUES (?, ?)", "r", marks));
    return Errorf("changed my mind");
  });
  EXPECT_THAT(ErrorText(rolled_back), HasSubstr("changed my mind"));
  EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT COUNT(*) FROM kept")), 0);

  // Many at once, each on a session of its own.
  {
    // The inner block joins the threads at its end, before the rows are read. Each session has its
    // own temporary table under the same name, so texts streamed at once must not mix.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 6; ++i) {
      writers.emplace_back([&, i] {
        EXPECT_OK(db.Exec(kCtx, "INSERT INTO kept (k, v) VALUES (?, ?)", std::to_string(i),
                          LongText(std::to_string(i))));
      });
    }
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(
        MUST(db.ScanOne<std::string>(kCtx, "SELECT v FROM kept WHERE k = ?", std::to_string(i))),
        LongText(std::to_string(i)));
  }
}

TEST(Postgres, AStatementOfALongParameterEndsWithItsContext) {
  const TestDatabase db;
  // Five doublings take it from about 3.1 to about 100 million bytes, long enough for the shorter
  // timeouts to end at different stages of the sending.
  std::string text = LongText("a");
  while (text.size() < (64 << 20)) text += text;
  // Ended while it is prepared, while its text is streamed or while it runs, the statement stops
  // and its connection is not handed out again mid-way.
  for (const auto timeout : {1ms, 20ms, 100ms, 2000ms}) {
    const auto slept = db.Exec(kCtx.WithTimeout(timeout), "SELECT pg_sleep(100), length(?)", text);
    EXPECT_TRUE(slept.error().Is(ErrorKind::kDeadline)) << ErrorText(slept);
    EXPECT_TRUE(Eventually([&] { return OtherSessions(db, "active") == 0; })) << timeout;
    // Sends the same text without a deadline. A connection left in the middle of a COPY would fail
    // here.
    EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT octet_length(?)", text)), text.size());
  }
}

TEST(Pool, CarriesOnAfterTheServerEndedEverySession) {
  const TestDatabase db;
  db.TakeDown();
  // The server is up again before the next call, so the one thing that could fail it is a
  // connection from before the restart.
  db.BringUp();
  EXPECT_OK(db.HealthCheck(kCtx)) << "a dead idle connection must not be handed out";
  db.TakeDown();
  EXPECT_FALSE(db.HealthCheck(kCtx));
  db.BringUp();
  EXPECT_OK(db.HealthCheck(kCtx));
  db.Close();
  EXPECT_EQ(ErrorText(db.HealthCheck(kCtx)), "database is closed");
}

TEST(Pool, KeepsItsConnectionsUnderLoadAndTrimsThemWhenQuiet) {
  const TestDatabase db({.pool = {.max_open = 4, .max_idle = 1, .idle_grace = 1s}});
  // One set for each of the 12 threads, so that they need no lock. The vector has its full size
  // before they start, so their references stay valid.
  std::vector<std::set<int>> seen(12);
  {
    std::vector<std::jthread> threads;
    for (std::set<int>& backends : seen) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) backends.insert(Backend(db));
      });
    }
  }
  std::set<int> all;
  for (std::set<int>& backends : seen) all.merge(backends);
  // A connection that was closed and replaced would add a process id. At most four ids over 600
  // queries thus show both the limit and that max_idle = 1 does not close connections under load.
  EXPECT_LE(all.size(), 4u);
  // The one idle connection that may stay is the one that asks, and it does not count itself.
  EXPECT_TRUE(Eventually([&] { return OtherSessions(db, "idle") == 0; }));
}

TEST(Pool, AWaitForAConnectionEndsWithItsContext) {
  const TestDatabase db({.pool = {.max_open = 1}});
  // The transaction holds the only connection, and the check goes through `db`, not through the
  // transaction, so it waits for a second one that cannot come. Without the timeout it would wait
  // forever.
  const auto starved =
      db.Transaction(kCtx, [&](auto&) { return db.HealthCheck(kCtx.WithTimeout(20ms)); });
  EXPECT_TRUE(starved.error().Is(ErrorKind::kDeadline));
}

TEST(Pool, GivesUpAConnectionThatCarriedALongMessage) {
  // With a single connection, a new process id means that the pool has replaced it, not that it
  // chose another.
  const TestDatabase db({.pool = {.max_open = 1}});
  constexpr int64_t kLong = 9 << 20;
  const int first = Backend(db);
  EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT length(?::text)", "short")), 5);
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT repeat('y', 1000)")).size(), 1000u);
  EXPECT_EQ(Backend(db), first) << "short messages keep the connection";

  // Long enough to be streamed, not sent whole as a parameter; the connection is given up all the
  // same.
  EXPECT_EQ(MUST(db.ScanOne<int64_t>(kCtx, "SELECT length(?::text)", std::string(kLong, 'x'))),
            kLong);
  const int second = Backend(db);
  EXPECT_NE(second, first) << "a long text sent";
  // Here the parameter is a short number and the answer is long, so that receiving alone is
  // tested.
  EXPECT_EQ(MUST(db.ScanOne<std::string>(kCtx, "SELECT repeat('y', ?::int)", kLong)).size(),
            size_t{kLong});
  EXPECT_NE(Backend(db), second) << "a long row read";

  // Within a transaction the connection is given up only once it ends, so a long row read there
  // leaves it to run the rest.
  ASSERT_OK(db.Transaction(kCtx, [&](const Database& tx) -> Result<void> {
    const int held = Backend(tx);
    EXPECT_EQ(TRY(tx.ScanOne<std::string>(kCtx, "SELECT repeat('y', ?::int)", kLong)).size(),
              size_t{kLong});
    EXPECT_EQ(Backend(tx), held);
    return {};
  }));
}

TEST(Pool, ReplacesOldConnections) {
  const TestDatabase db({.pool = {.max_lifetime = 20ms}});
  const int first = Backend(db);
  // Each poll uses the connection again, so it is replaced for its age, not for lying idle.
  EXPECT_TRUE(Eventually([&] { return Backend(db) != first; }));
}

}  // namespace
}  // namespace loom::db
