/*
 * Sends requests over a loopback server to small handlers and compares the status, code and
 * message that come back. RequestTest::Call sets up a router for one request, so no state passes
 * between calls except the counter in Entry. The handlers bind bodies, queries and forms to the
 * structs declared beside them, and the expected sentences fix what a client reads when binding
 * fails. The last test skips the server and feeds the multipart parser directly, one byte at a
 * time.
 */
#include "base/http/request.h"

#include "base/core/text.h"
#include "base/http/multipart.h"
#include "base/http/router.h"
#include "testing/basics/assertions.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

// Failure sentences name a field by its label here. The entry spelled ProjectName also serves the
// member project_name, and a field without an entry, such as unlabelled, appears under its own
// name or as an unnamed item.
constexpr FieldLabel kLabels[] = {
    {"ProjectName", "项目名称"}, {"title", "标题"},  {"page", "页码"},
    {"budget", "预算"},          {"status", "状态"}, {"email", "邮箱"}};

struct Draft {
  std::string project_name;
  std::string title;
  // Left out, this stays empty and passes Min(1), so a body without a page draws no complaint
  // about it.
  std::optional<int64_t> page;
  double budget = 0;
  std::string status;
  std::string email;
  std::vector<int> unlabelled;
};
JSON_FIELDS(Draft, project_name, title, page, budget, status, email, unlabelled);

class RequestTest : public testing::Test {
 protected:
  test::ApiAnswer Call(Handler handler, ClientRequest request) {
    // Declared before the server that refers to it, so it is destroyed after it.
    Router router({.field_labels = kLabels});
    router.Root().Any("/", handler);
    const test::ServedRouter served(router);
    return test::ApiClient(served.url()).Send(std::move(request));
  }
};

Result<Reply> BindDraft(Request& request) {
  // Required and Min both cover project_name, yet a missing one is reported once. Max counts
  // characters rather than bytes, so a title of three Chinese characters, nine bytes, fits a limit
  // of 3. The choices for status are split at runs of spaces: "a  b c" gives a, b and c.
  return Ok(TRY(request.Bind<Draft>(Required(&Draft::project_name), Min(&Draft::project_name, 1),
                                    Max(&Draft::title, 3), Min(&Draft::page, 1),
                                    IfGiven(OneOf(&Draft::status, "a  b c"), Email(&Draft::email)),
                                    Max(&Draft::unlabelled, 1))));
}

TEST_F(RequestTest, BindingFailuresAreOneSentence) {
  const std::string malformed = "提交的内容不是合法的 JSON 格式，请检查后重新提交";
  const test::LogCapture logs;
  // Text that is no JSON, including 100,000 open brackets, differs from valid JSON of the wrong
  // shape, such as []. A project_name of two NUL characters counts as empty. The last body breaks
  // four rules: three are spelled out and the fourth becomes the closing dots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", malformed},
      {"{", malformed},
      {Repeat("[", 100'000), malformed},
      {"[]", "提交的数据不符合要求，请检查后重新提交"},
      {"{}", "「项目名称」不能为空"},
      {R"({"project_name":"\u0000\u0000"})", "「项目名称」不能为空"},
      {R"({"budget":"x"})", "「预算」填写的内容类型不对，应为数字"},
      {R"({"page":1.5})", "「页码」填写的内容类型不对，应为整数"},
      {R"({"unlabelled":1})", "「unlabelled」填写的内容类型不对，应为正确格式"},
      {R"({"project_name":"p","title":"一二三四","page":0})",
       "「标题」长度不能超过 3 个字符；「页码」不能小于 1"},
      {R"({"project_name":"p","status":"d"})", "「状态」取值不在允许范围内（可选：a / b / c）"},
      {R"({"project_name":"p","email":"a@b"})", "「邮箱」邮箱格式不正确"},
      {R"({"project_name":"p","unlabelled":[1,2]})",
       "提交的内容有一项不符合要求，请检查后重新提交"},
      {R"({"title":"abcd","page":0,"status":"d"})",
       "提交的数据有多处不符合要求：「项目名称」不能为空；「标题」长度不能超过 3 个字符；「页码」不能小于 1……"},
  };
  for (const auto& [body, sentence] : cases) {
    EXPECT_EQ(Call(BindDraft, PostJson("/", body)).Summary(), "400 1002 " + sentence);
  }
  // One log line for each refused body, however many rules it broke.
  EXPECT_EQ(logs.Count("request binding failed (1002)"), cases.size());

  const auto fine = R"({"project_name":"p","title":"一二三","email":"a.b+c@d.example","x":1})";
  EXPECT_EQ(Call(BindDraft, PostJson("/", fine)).Ok()["title"], "一二三");
}

// Counts how often a list of it is written out.
struct Entry {
  // Shared by the whole process and never reset, so the test that expects zero relies on nothing
  // else encoding an Entry.
  static inline int written = 0;
  Json ToJson() const {
    ++written;
    return 1;
  }
  static Result<Entry> FromJson(const Json&) { return Entry(); }
};

struct Roster {
  std::vector<Entry> names;
  std::map<std::string, Entry> tiers;
  std::optional<std::vector<Entry>> aliases;
};
JSON_FIELDS(Roster, names, tiers, aliases);

TEST_F(RequestTest, ListsAndMapsAreMeasuredByTheirEntriesWhereTheyLie) {
  const Handler bind = [](Request& request) -> Result<Reply> {
    const auto roster = TRY(request.Bind<Roster>(Min(&Roster::names, 2), Max(&Roster::tiers, 1),
                                                 IfGiven(Len(&Roster::aliases, 2))));
    // For names [1,2] and tiers with "a" given twice this is 2 + 1 = 3; for three names and no
    // tiers it is 3 + 0.
    return Ok(roster.names.size() + roster.tiers.size());
  };
  const std::string unfit = "400 1002 提交的内容有一项不符合要求，请检查后重新提交";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"names":[1]})", unfit},
      {R"({"names":[1,2],"tiers":{"a":1,"b":2}})", unfit},
      // A key given twice is one entry.
      {R"({"names":[1,2],"tiers":{"a":1,"a":2}})", "200 3"},
      {R"({"names":[1,2],"aliases":[1]})", unfit},
      {R"({"names":[1,2,3],"aliases":[1,2]})", "200 3"},
      {R"({"names":[1,2,3],"aliases":null})", "200 3"},
  };
  for (const auto& [body, summary] : cases) {
    const test::ApiAnswer answer = Call(bind, PostJson("/", body));
    EXPECT_EQ(answer.status == 200 ? fmt::format("200 {}", answer.Ok().Encode()) : answer.Summary(),
              summary)
        << body;
  }
  // The handler returns only a number, so a count above zero would mean that a length rule had
  // turned entries into JSON to measure them.
  EXPECT_EQ(Entry::written, 0);
}

TEST_F(RequestTest, OptionalBodiesAndQueriesBind) {
  const Handler optional = [](Request& request) -> Result<Reply> {
    return Ok(TRY(request.BindOptional<Draft>()).title);
  };
  // Only an empty body stands for a default Draft; a body that is present but malformed still
  // fails with 1002.
  EXPECT_EQ(Call(optional, PostJson("/", "")).Ok(), "");
  EXPECT_EQ(Call(optional, PostJson("/", R"({"title":"t"})")).Ok(), "t");
  EXPECT_EQ(Call(optional, PostJson("/", "{")).code, 1002);

  const Handler query = [](Request& request) -> Result<Reply> {
    const auto draft = TRY(request.BindQuery<Draft>());
    // Here page has been converted from text to 3, the plus in the title reads as a space, and
    // n=-1 is not positive, so the fallback 20 is used.
    return Ok(
        fmt::format("{} {} {}", draft.title, draft.page.value(), request.PositiveQuery("n", 20)));
  };
  EXPECT_EQ(Call(query, GetRequest("/?title=a+b&page=3&n=-1")).Ok(), "a b 3 20");
  EXPECT_EQ(Call(query, GetRequest("/?page=x")).message,
            "提交的筛选参数格式不正确，请检查后重新提交");
}

TEST_F(RequestTest, TheBodyIsCappedAndCanBeReadAgain) {
  const Handler twice = [](Request& request) -> Result<Reply> {
    const size_t first = TRY(request.Body(1 << 20)).size();
    return Ok(first + TRY(request.Body()).size());
  };
  // The limit is inclusive: a body of exactly 1 << 20 bytes passes, and the two reads add up to 2
  // << 20.
  EXPECT_EQ(Call(twice, PostJson("/", std::string(1 << 20, 'x'))).Ok(), 2 << 20);
  // However the handler words it, a failure past the limit says what the limit is.
  EXPECT_EQ(Call(twice, PostJson("/", std::string(4 << 20, 'x'))).Summary(),
            "413 1001 请求内容过大，不能超过 1MB");
  const Handler own_words = [](Request& request) -> Result<Reply> {
    TRY_OR(request.Body(1000), AppError(1001, "too big", error));
    return Ok();
  };
  EXPECT_EQ(Call(own_words, PostJson("/", std::string(1001, 'x'))).Summary(), "400 1001 too big");
  // Blanks alone are no JSON either, but the size limit is reported instead of the malformed
  // sentence.
  EXPECT_EQ(Call(BindDraft, PostJson("/", std::string(81 << 20, ' '))).Summary(),
            "413 1001 请求内容过大，不能超过 80MB");
  // A body let go of is not read again as an empty one.
  const Handler released = [](Request& request) -> Result<Reply> {
    // The draft owns its strings, so title can still be used once the body is released.
    const Draft draft = TRY(request.Bind<Draft>());
    request.ReleaseBody();
    return Ok(draft.title + (request.Body() ? " read again" : " let go"));
  };
  EXPECT_EQ(Call(released, PostJson("/", R"({"title": "t"})")).Ok(), "t let go");
}

struct Login {
  std::string email;
  std::string password;
};
JSON_FIELDS(Login, email, password);

// What a route does not read is passed over; a body of far more values than its fields can use
// is refused, as one past a list's or a free-form member's bound is.
TEST_F(RequestTest, TheBodyHoldsNoMoreValuesThanItsTypeCanUse) {
  // Writes an array of exactly `values` zeros, the last one after the loop. With the object, the
  // array and two strings the body holds values + 4 JSON values: kSpareBodyValues - 2 zeros make
  // kSpareBodyValues + 2, within the limit of kSpareBodyValues + 3, while kSpareBodyValues + 2
  // zeros make kSpareBodyValues + 6.
  const auto padded = [](size_t values) {
    std::string body = R"({"email":"a@b.c","pad":[)";
    for (size_t n = 1; n < values; ++n) body += "0,";
    return body + R"(0],"password":"p"})";
  };
  const Handler login = [](Request& request) -> Result<Reply> {
    return Ok(TRY(request.Bind<Login>()).password);
  };
  EXPECT_EQ(Call(login, PostJson("/", padded(kSpareBodyValues - 2))).Ok(), "p");
  EXPECT_EQ(Call(login, PostJson("/", padded(kSpareBodyValues + 2))).Summary(),
            fmt::format("413 1001 请求内容过大，不能超过 {} 个值", kSpareBodyValues + 3));
  // However the route words a body that does not bind.
  const Handler own_words = [](Request& request) -> Result<Reply> {
    return Ok(TRY_OR(request.Bind<Login>(), AppError(1002, "JSON 解析失败", error)).password);
  };
  EXPECT_EQ(Call(own_words, PostJson("/", R"({"email":1})")).Summary(), "400 1002 JSON 解析失败");
  // The refusal for too many values replaces the route's own wording, so the client still learns
  // the limit.
  EXPECT_EQ(Call(own_words, PostJson("/", padded(kSpareBodyValues + 2))).Summary(),
            fmt::format("413 1001 请求内容过大，不能超过 {} 个值", kSpareBodyValues + 3));
  const Handler free_form = [](Request& request) -> Result<Reply> {
    return Ok(TRY(request.Bind<Json>()).size());
  };
  // Json keeps every member, so the larger kMaxBodyValues applies. The 3 counts the top-level
  // members email, pad and password.
  EXPECT_EQ(Call(free_form, PostJson("/", padded(kSpareBodyValues + 2))).Ok(), 3);
  EXPECT_EQ(Call(free_form, PostJson("/", padded(kMaxBodyValues))).Summary(),
            fmt::format("413 1001 请求内容过大，不能超过 {} 个值", kMaxBodyValues));
}

// A broken byte reads as U+FFFD, three bytes: a body that would be read as more than its limit so
// is refused as one past the limit, and one that stays within it is read repaired.
TEST_F(RequestTest, BrokenBytesAreReadWithinTheBodyLimit) {
  const auto broken = [](size_t bytes) {
    return R"({"email":"a@b.c","password":")" + std::string(bytes, '\xff') + R"("})";
  };
  const Handler login = [](Request& request) -> Result<Reply> {
    const std::string password = TRY(request.Bind<Login>()).password;
    // Returns the last three bytes, one whole U+FFFD after repair. The check for empty keeps
    // size() - 3 from wrapping around.
    return Ok(password.size() == 0 ? "" : password.substr(password.size() - 3));
  };
  EXPECT_EQ(Call(login, PostJson("/", broken(2))).Ok(), "\uFFFD");
  // The text around the password takes 31 bytes. Tripling kMaxBodyBytes / 3 - 16 broken bytes
  // leaves at least 48 bytes free, enough for it. One byte more than a third exceeds the limit by
  // the password alone, although the body as sent is far smaller.
  EXPECT_EQ(Call(login, PostJson("/", broken(kMaxBodyBytes / 3 - 16))).Ok(), "\uFFFD");
  EXPECT_EQ(Call(login, PostJson("/", broken(kMaxBodyBytes / 3 + 1))).Summary(),
            "413 1001 请求内容过大，不能超过 80MB");
}

TEST_F(RequestTest, FormsCarryFieldsAndFiles) {
  // The length 9 keeps the NUL inside the string. Each repeat starts like a multipart delimiter,
  // so the parser must not end the file there; all 450,000 bytes stay below the limit of 1 << 20.
  const std::string content = Repeat(std::string("\r\n--\0data", 9), 50'000);
  const Handler upload = [&](Request& request) -> Result<Reply> {
    const Form form = TRY(request.ReadForm(1 << 20));
    const UploadedFile file = TRY(form.File("file"));
    return Ok(
        fmt::format("{} {} {}", form.Value("kb"), file.filename(), TRY(file.ReadAll()) == content));
  };
  MultipartBody form;
  // The form grows from step to step: first a field only, then a file whose directories are
  // dropped from its name, then a second file that takes the whole past the limit.
  form.AddField("kb", "7");
  EXPECT_EQ(Call(upload, form.PostTo("/")).message, "http: no such file");
  form.AddFile("file", "../../报告; v2.pdf", content);
  EXPECT_EQ(Call(upload, form.PostTo("/")).Ok(), "7 报告; v2.pdf true");
  form.AddFile("more", "big", std::string(1 << 20, 'x'));
  EXPECT_EQ(Call(upload, form.PostTo("/")).Summary(), "413 1001 请求内容过大，不能超过 1MB");
  EXPECT_EQ(Call(upload, PostJson("/", "{}")).message,
            "request Content-Type isn't multipart/form-data");
}

Result<Form> ParseByteByByte(std::string_view body) {
  // Hands out one byte per call, so each delimiter and header is split across reads. Once the text
  // is used up it returns an empty string, which marks the end.
  const BodySource source = [&]() -> Result<std::string> {
    std::string byte(body.substr(0, 1));
    body.remove_prefix(byte.size());
    return byte;
  };
  return ParseMultipart("multipart/form-data; Boundary=\"b\"", source, /*memory_bytes=*/8);
}

TEST(MultipartTest, SpillsWhatExceedsItsMemoryAndRefusesATruncatedBody) {
  // The first file has 13 bytes, over the 8 kept in memory, and ends in a line break and dash that
  // only begin like a delimiter. Its filename* wins over filename=x. The second has 3 bytes, a
  // lower-case header and a name with backslash directories and an escaped quote.
  const std::string body =
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=big; filename=x; "
      "filename*=UTF-8''%E6%96%87\r\n\r\n0123456789\r\n-\r\n"
      "--b\r\ncontent-disposition: form-data; name=\"small\"; filename=\"C:\\in\\a\\\"b\"\r\n\r\nabc\r\n"
      "--b--";
  const Form form = MUST(ParseByteByByte(body));
  const UploadedFile big = MUST(form.File("big"));
  EXPECT_TRUE(big.spilled());
  EXPECT_EQ(big.filename(), "文");
  EXPECT_EQ(MUST(big.ReadAll()), "0123456789\r\n-");
  const UploadedFile small = MUST(form.File("small"));
  EXPECT_FALSE(small.spilled());
  EXPECT_EQ(small.filename(), "a\"b");

  // Every proper prefix must fail, even the one that lacks just the final dash.
  for (size_t length = 0; length < body.size(); ++length) {
    EXPECT_FALSE(ParseByteByByte(body.substr(0, length))) << length;
  }
}

}  // namespace
}  // namespace loom::http
