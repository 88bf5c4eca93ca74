/*
 * Drives the media routes and the model's media tools through a whole test engine, with a loopback
 * server in place of the providers. A test scripts the provider's answers, acts as project 7 or
 * project 8, and then compares the replies with the requests the provider received, the stored
 * tasks and the booked costs. Tools that wait do so on the engine's clock, which the tests move on
 * by hand, so minutes of polling pass without real waiting.
 */
#include <filesystem>
#include <future>

#include "base/crypto/encoding.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/media/input_image.h"
#include "corvane/model/conversation.h"
#include "corvane/model/edge.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/media_task.h"
#include "corvane/model/project_config.h"
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

using model::MediaTask;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::IsEmpty, ::testing::StartsWith;

// The eight-byte PNG signature comes first, so the bytes are recognised as a picture, and the
// readable tail makes a partial download easy to check.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\npixels";
constexpr auto kVideoTasks = "/contents/generations/tasks";

// Builds a provider's picture reply with one Base64 entry per argument, so Images({kPng,
// "GIF89a"}) offers two pictures, of which the second has another format.
Json Images(std::initializer_list<std::string_view> images) {
  Json data = Json::Array();
  for (const std::string_view bytes : images)
    data.Push({{"b64_json", crypto::Base64Encode(bytes)}});
  return {{"data", data}};
}

class MediaTest : public ::testing::Test {
 protected:
  // Finished products are downloaded from the same loopback server, so a stored video or track can
  // be recognised by these bytes.
  MediaTest() { provider.On("GET /cdn/*", http::TextReply(200, "media bytes")); }

  std::vector<double> Booked() const {
    // Ordered by id, so an expectation on this list checks the number of bookings and their order
    // as well as the amounts.
    return MUST(engine.Rows<model::TokenBillingRecord>().Order("id").Pluck<double>("cost"));
  }
  MediaTask LastTask() const { return MUST(engine.Rows<MediaTask>().Order("id DESC").First()); }

  // Calling this again changes what later polls see, which is how a task goes from "failed" to
  // "succeeded". The video's address is in the reply whatever the status, so a test can show that
  // the status decides and not the address.
  void ScriptVideo(std::string_view id, std::string_view status) {
    provider.On(fmt::format("POST {}", kVideoTasks), Json{{"id", id}});
    provider.On(
        fmt::format("GET {}/*", kVideoTasks),
        Json{{"id", id}, {"status", status}, {"content", {{"video_url", provider.url("/cdn/v")}}}});
  }
  // A file that the edge node of `project` delivered into the upload directory.
  std::string Delivered(std::string_view project, std::string_view name, std::string_view bytes) {
    const std::string path = fmt::format("data/uploads/{}", name);
    engine.dir.Write(path, bytes);
    // The row is what ties the file to its project; a file that is merely written to the folder
    // belongs to nobody.
    engine.Insert(model::EdgeDocument{.doc_id = std::string(name),
                                      .project_id = std::string(project),
                                      .file_hash = std::string(name),
                                      .file_path = path});
    return path;
  }
  test::ApiAnswer SubmitVideo(const Json& more = {}) const {
    // `more` is merged over the smallest valid body, so a test states just the fields it is about.
    return api.Post("/media/video/generate", Json{{"prompt", "海"}}.Merge(more));
  }

  // Moves the clock on by `step` for as long as the tool waits.
  Json Tool(std::string_view name, const Json& arguments, Duration step = 5s) {
    // The tool runs on a second thread because it waits on the engine's clock, which this thread
    // has to advance meanwhile. The run scope makes it act for project 7.
    auto answer = std::async(std::launch::async, [&] {
      return MUST(engine.Get<wiring::ModelAccess>().tool_registry.Execute(
          engine.ctx.With(llm::RunScope{"7"}), name, arguments.Encode()));
    });
    EXPECT_TRUE(engine.clock.AdvanceUntil(
        step, [&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return Json::ParseOrNull(answer.get());
  }

  // Declared before the engine, whose configuration asks it for addresses: members are built in
  // this order and destroyed in reverse, so the engine is also gone before its provider.
  test::LoopbackServer provider;
  test::TestEngine engine{[&](config::Config& config) {
    test::TestEngine::AsHost(config);
    // The base address ends in extra slashes while scripted paths such as "POST
    // /images/generations" have a single one, so joining the two is exercised as well.
    config.media.ark = {.api_key = "ark-key", .base_url = provider.url("//")};
    config.media.openai = {.api_key = "openai-key", .base_url = provider.url("/openai")};
    config.media.mureka = {.api_key = "mureka-key", .base_url = provider.url()};
  }};
  const test::ApiClient api = engine.api();
  const test::ApiClient other = engine.api({.project_id = "8"});
};

TEST_F(MediaTest, SeedreamImagesAreStoredBookedAndServedToTheirProjectOnly) {
  provider.On("POST /images/generations", Images({kPng, kPng, "GIF89a", kPng}));
  const Json made = api.Post("/media/image/generate",
                             {{"prompt", "猫"}, {"engine", " SeedReam "}, {"max_images", 4}})
                        .Ok();
  const test::SeenRequest sent = provider.Await().front();
  // The padded, mixed-case engine name has been matched, as the key is the one configured under
  // media.ark.
  EXPECT_EQ(sent.headers.Get("Authorization"), "Bearer ark-key");
  EXPECT_EQ(sent.json["sequential_image_generation_options"]["max_images"], 4);

  const auto paths = made["image_paths"].Strings();
  // Four pictures were offered and the GIF is left out, while the three equal PNGs each get a file
  // of their own. The booking follows what was kept: 0.66 is 0.22 for each of three.
  EXPECT_EQ(std::set(paths.begin(), paths.end()).size(), 3);
  EXPECT_THAT(Booked(), ElementsAre(0.66));
  const Json task = api.Get("/media/tasks?type=image").Ok()["tasks"][0];
  EXPECT_EQ(task["status"], "succeeded");
  EXPECT_EQ(task["created_by"], "42");

  // The test client takes paths without the API prefix. std::size counts the literal's closing
  // zero, so the subtraction leaves the seven characters of "/api/v1" to be cut off.
  const std::string url = made["image_url"].String().substr(std::size("/api/v1") - 1);
  // Byte 8 is the first one after the signature, so just the tail is left.
  EXPECT_EQ(api.With("Range", "bytes=8-").Get(url).body, "pixels");
  EXPECT_EQ(api.Get(url).headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(other.Get(url).Summary(), "403 3000 无权访问其他项目的产物");
  // Knowing the path does not help project 8 either: as the first picture of a video it is refused
  // with the same code as a download.
  EXPECT_EQ(other.Post("/media/video/generate", {{"prompt", "p"}, {"image_path", paths[0]}}).code,
            3000);
}

TEST_F(MediaTest, TheFileRouteStaysInsideTheMediaRoot) {
  // These files all exist, so a refusal of one of them below is due to its path or type and not to
  // its absence.
  for (const char* file :
       {"image/_unassigned/a.png", "image/a.png", "image/7/a.gif", "docs/7/a.png"}) {
    engine.dir.Write(fmt::format("data/media/{}", file), "x");
  }
  // The link sits in project 7's own folder under a plain picture name, but its target lies
  // outside the media root, so a check of the name alone would let it through.
  std::filesystem::create_symlink(engine.dir.Write("secret.png", "s"),
                                  "data/media/image/7/link.png");
  // Refused paths get 1001, and an acceptable path without a file gets 4000. Decoded,
  // "..%2F..%2Fsecret.png" climbs from data/media to the secret.png written above, so the check
  // has to work on the decoded text.
  const std::pair<std::string_view, int> cases[] = {{"image/_unassigned/a.png", -1},
                                                    {"image%5Ca.png", -1},
                                                    {"image/7/a.gif", 1001},
                                                    {"docs/7/a.png", 1001},
                                                    {"image/7/link.png", 1001},
                                                    {"..%2F..%2Fsecret.png", 1001},
                                                    {"", 1001},
                                                    {"image/7/none.png", 4000}};
  for (const auto& [path, code] : cases) {
    EXPECT_EQ(api.Get(fmt::format("/media/files/{}", path)).code, code) << path;
  }
}

TEST_F(MediaTest, AFailedImageCallBooksNothing) {
  const auto generate = [&](const Json& more) {
    return api.Post("/media/image/generate", Json{{"prompt", "猫"}}.Merge(more)).message;
  };
  // Each of these answers is used up by one call, in this order: an HTTP error, an error inside a
  // successful reply, and a picture in a format that cannot be stored.
  provider.Once("/openai/*", http::TextReply(400, "bad"));
  provider.Once("/openai/*", Json{{"error", {{"code", "C"}, {"message", "M"}}}});
  provider.Once("/openai/*", Images({"GIF89a"}));
  EXPECT_THAT(generate({}), HasSubstr("returned status 400 Bad Request: bad"));
  EXPECT_EQ(generate({}), "GPT image API error: C - M");
  EXPECT_THAT(generate({}), StartsWith("save GPT image failed: 无法识别的图片格式"));
  EXPECT_EQ(generate({{"engine", "dalle"}}), "不支持的图像引擎: dalle（可选 gpt/seedream）");
  // The name is trimmed, lowered and cut to 64 characters before it is shown: "gpt" and 61 of the
  // 2000 letters, then the dots.
  EXPECT_EQ(generate({{"engine", " GPT" + std::string(2000, 'x')}}),
            "不支持的图像引擎: gpt" + std::string(61, 'x') + "...（可选 gpt/seedream）");
  EXPECT_EQ(
      generate({{"engine", "seedream"}, {"reference_images", Json::Array({"data/uploads/../x"})}}),
      "图片路径越界: data/uploads/../x（仅允许 [./data/media ./data/uploads] 目录内的文件）");
  // Three requests match the three scripted answers, so the unknown engines and the path outside
  // the folders were refused before anything was sent. No task row is left behind by either kind
  // of failure.
  EXPECT_EQ(provider.Requests().size(), 3);
  EXPECT_EQ(MUST(engine.Rows<MediaTask>().Count()), 0);

  engine.config.media.openai.api_key.clear();
  // The changed configuration is put to use by a restart, and the default engine is then refused
  // for its missing key.
  engine.Restart();
  EXPECT_EQ(engine.api().Post("/media/image/generate", {{"prompt", "猫"}}).Summary(),
            "400 1001 媒体生成未配置：OpenAI API key 缺失");
}

TEST_F(MediaTest, AVideoIsCheckedBeforeItIsSubmitted) {
  // 13 is the first whole number above the permitted range of 4 to 12.
  EXPECT_EQ(SubmitVideo({{"duration", 13}}).Summary(),
            "400 1001 duration 须在 4-12 秒之间，收到 13");
  EXPECT_EQ(SubmitVideo({{"ratio", "4:3"}}).code, 1001);
  EXPECT_EQ(SubmitVideo({{"resolution", std::string(100, 'p')}}).message,
            "不支持的 resolution: " + std::string(64, 'p') + "...（可选 480p/720p）");
  EXPECT_EQ(SubmitVideo({{"image_path", std::string(5000, 'p')}}).message,
            "图片路径非法: cannot resolve real path: " + std::string(64, 'p') + "...");
  // The file goes but its row stays, so the path passes the ownership check and the failure comes
  // from reading it.
  std::filesystem::remove(Delivered("7", "none.png", ""));
  EXPECT_THAT(
      SubmitVideo({{"last_image_path", "data/uploads/none.png"}}).message,
      StartsWith("末帧图片处理失败: encode last_frame image failed: read image file failed"));
  // Everything up to here was turned down before the provider was contacted.
  EXPECT_THAT(provider.Requests(), IsEmpty());

  // An accepted submission without a task id could never be polled, so it has to count as a
  // failure and leave no task.
  ScriptVideo("", "queued");
  Delivered("7", "first.webp", "abc");
  EXPECT_THAT(SubmitVideo({{"image_path", "data/uploads/first.webp"},
                           {"reference_images", Json::Array({"data/uploads/none.png"})},
                           {"model", "older"},
                           {"offline_mode", true}})
                  .message,
              StartsWith("create video task failed: "));
  const Json sent = provider.Await().front().json;
  // Two entries are the prompt and the first frame; the reference image named in the body is not
  // among them.
  EXPECT_EQ(sent["content"].size(), 2);
  // The bytes "abc" are no picture, so the type webp has to come from the file's name. YWJj is
  // "abc" in Base64.
  EXPECT_EQ(sent["content"][1]["image_url"]["url"], "data:image/webp;base64,YWJj");
  EXPECT_EQ(sent["service_tier"], "flex");
  EXPECT_EQ(MUST(engine.Rows<MediaTask>().Count()), 0);
}

TEST_F(MediaTest, OnlyTheProjectsOwnUploadedImagesAreSentAsItsImages) {
  // Project 8's knowledge document, stored by the upload route as it stores every document.
  const test::ApiClient& eight = other;
  const std::string kb =
      eight.Post("/kb/bases", {{"name", "手册"}, {"kb_type", "project"}, {"company_id", "99"}})
          .Ok()["kb_id"]
          .String();
  http::MultipartBody form;
  form.AddField("kb_id", kb).AddField("company_id", "1").AddField("project_id", "8");
  eight.Upload("/kb/documents/upload", form.AddFile("file", "eight-secret.txt", "secret of 8"))
      .Ok();
  // The path is read back from the row because the upload route chooses it; the loop below tries
  // it as stored, in absolute form and with "./" in front.
  const auto stored = MUST(engine.Rows<model::KnowledgeDocument>().First()).file_path;
  const std::string absolute = std::filesystem::absolute(stored).string();

  enum class Gone { kNo, kRowRemoved, kDeletedByItsUser };
  // An attachment's row names a conversation, and the conversation names the project. `gone`
  // removes that middle link in one of two ways while the file itself stays on disk.
  const auto attach = [&](std::string_view project, std::string_view name, Gone gone = Gone::kNo) {
    const auto conversation =
        engine.Insert(model::Conversation{.project_id = std::string(project), .user_id = 42});
    const std::string path = fmt::format("data/uploads/{}", name);
    engine.dir.Write(path, "attached");
    engine.Insert(
        model::ChatAttachment{.conversation_id = conversation.id, .file_path = "./" + path});
    if (gone == Gone::kRowRemoved) {
      MUST(engine.Rows<model::Conversation>().WhereID(conversation.id).Delete());
    } else if (gone == Gone::kDeletedByItsUser) {
      // The delete route marks the conversation and keeps its row readable by id.
      api.Delete(fmt::format("/chat/conversations/{}", conversation.id)).Ok();
    }
  };
  // Each of these fails for a reason of its own: the first belongs to project 7 but is no picture,
  // the second is project 8's, and the last two have lost their conversation.
  attach("7", "notes.txt");
  attach("8", "eight-chat.png");
  attach("7", "left-chat.png", Gone::kRowRemoved);
  attach("7", "deleted-chat.png", Gone::kDeletedByItsUser);
  Delivered("8", "eight.png", "\x89PNG of 8");
  // Project 7 has a valid row for this name, but the name becomes a link to project 8's picture,
  // so ownership has to be judged by the file the link leads to.
  const std::string link = Delivered("7", "seven-link.png", "");
  std::filesystem::remove(link);
  std::filesystem::create_symlink(std::filesystem::absolute("data/uploads/eight.png"), link);
  // Written without any row, so no project can claim it.
  engine.dir.Write("data/uploads/stray.png", "nobody's");
  const std::string own = Delivered("7", "seven.png", "\x89PNG of 7");

  provider.On("POST /images/generations", Images({kPng}));
  const auto generate = [&](std::string_view path) {
    return api.Post("/media/image/generate",
                    {{"prompt", "猫"},
                     {"engine", "seedream"},
                     {"reference_images", Json::Array({std::string(path)})}});
  };
  // All of these get the same refusal, so the answer does not tell another project's file from one
  // that nobody owns. The last path starts in project 7's media folder and climbs out to project
  // 8's upload.
  for (const std::string& path :
       {stored, absolute, "./" + stored, std::string("data/uploads/eight.png"),
        std::string("data/uploads/seven-link.png"), std::string("data/uploads/notes.txt"),
        std::string("data/uploads/stray.png"), std::string("data/uploads/eight-chat.png"),
        std::string("data/uploads/left-chat.png"), std::string("data/uploads/deleted-chat.png"),
        std::string("data/media/image/7/../../../uploads/eight.png")}) {
    // An absolute path is shown from the engine's folder.
    EXPECT_EQ(generate(path).Summary(),
              fmt::format("400 1001 图片路径越界: {}（仅允许 [./data/media ./data/uploads] "
                          "目录内的文件）",
                          path == absolute ? stored : path));
    EXPECT_EQ(SubmitVideo({{"image_path", path}}).code, 1001) << path;
  }
  EXPECT_THAT(provider.Requests(), IsEmpty());

  // The counterpart to the refusals: project 7's own upload is accepted, even with "./" in front,
  // and its bytes are what the provider receives.
  generate("./" + own).Ok();
  EXPECT_EQ(provider.Await().front().json["image"][0],
            "data:image/png;base64," + crypto::Base64Encode("\x89PNG of 7"));
}

// What is read is the file that was checked, whatever is put in its place meanwhile.
TEST_F(MediaTest, AnAdmittedUploadIsReadFromTheFileThatWasChecked) {
  const std::string own = Delivered("7", "seven.png", "seven");
  const std::string others = Delivered("8", "eight.png", "eight");
  const repository::UploadRecords uploads(engine.db);
  const auto image = MUST(media::InputImage::Admit({engine.ctx, uploads, "7"}, own));
  // The rename puts project 8's file under the admitted path in one step, so opening the path a
  // second time would yield "eight".
  std::filesystem::rename(others, own);
  EXPECT_EQ(MUST(image.DataURL()), "data:image/png;base64," + crypto::Base64Encode("seven"));
}

TEST_F(MediaTest, AVideoIsBookedOnceAndNeverAfterAFailure) {
  ScriptVideo("v1", "succeeded");
  EXPECT_EQ(SubmitVideo().Ok(), (Json{{"task_id", "v1"}, {"status", "submitted"}}));
  // Project 8 gets the code of something that does not exist, and not the 3000 that a foreign file
  // gives.
  EXPECT_EQ(other.Get("/media/video/task/v1").code, 4000);
  const auto query = [&] { return api.Get("/media/video/task/v1").Ok()["video_path"].String(); };
  // Two polls meet on the same finished task. Their paths differ, but the bookings at the end of
  // the test hold a single 5.3 for it, so finishing and booking must not be tied to each poll.
  auto racing = std::async(std::launch::async, query);
  const std::string path = query();
  EXPECT_NE(racing.get(), path);
  EXPECT_EQ(engine.dir.Read(path), "media bytes");
  EXPECT_EQ(LastTask().cost, 5.3);

  ScriptVideo("v2", "failed");
  SubmitVideo().Ok();
  EXPECT_EQ(api.Get("/media/video/task/v2").Ok()["error"], "视频生成失败");
  // The provider now reports success for a task already recorded as failed. The failure stands as
  // far as money goes, and the list still holds only v1's cost.
  ScriptVideo("v2", "succeeded");
  api.Get("/media/video/task/v2").Ok();
  EXPECT_THAT(Booked(), ElementsAre(5.3));
}

TEST_F(MediaTest, OnlyTheOwnerChangesPricesAndLaterBookingsFollowThem) {
  // The owner is stored as "u42" while the client's user number is 42, so the owner check has to
  // match the two forms.
  engine.Insert(model::ProjectConfig{.project_id = "7", .owner_user_id = "u42"});
  provider.On(
      "/v1/song/*",
      Json{{"id", "s1"}, {"status", "succeeded"}, {"choices", Json::Array({{{"url", "u"}}})}});
  api.Post("/media/song/generate", {{"lyrics", "啦"}, {"n", 5}}).Ok();
  // Of the five songs asked for, three are passed on, and the missing model is filled in as
  // "auto".
  EXPECT_EQ(provider.Await().front().json, (Json{{"lyrics", "啦"}, {"model", "auto"}, {"n", 3}}));
  EXPECT_EQ(api.Get("/media/song/task/s1").Ok()["music_url"], "u");

  // The key is written in lower case, and the 0.5 booked below shows that it sets the price listed
  // as "1K".
  api.Put("/media/pricing", {{"image", {{"1k", 0.5}}}}).Ok();
  EXPECT_EQ(engine.api({.user_id = 43}).Put("/media/pricing", {{"image", {{"1K", 9}}}}).code, 3000);
  EXPECT_EQ(api.Put("/media/pricing", {{"image", {{"1K", -1}}}}).message,
            "媒体价目不能为负：image.1K = -1");

  // The new price has to survive this restart, so it cannot be held in memory alone.
  engine.Restart();
  provider.On("/openai/*", Images({kPng, kPng}));
  engine.api().Post("/media/image/generate", {{"prompt", "猫"}}).Ok();
  // The song keeps the price from before the change. The picture is booked at 0.5 once, although
  // the provider returned two and one was asked for by default.
  EXPECT_THAT(Booked(), ElementsAre(0.35, 0.5));
  EXPECT_EQ(engine.api().Get("/media/pricing").Ok()["defaults"]["image"]["1K"], 0.2);
}

TEST_F(MediaTest, ToolsWaitThroughFailedQueriesForTheProduct) {
  provider.On("POST /v1/instrumental/generate", Json{{"id", "a/b"}, {"status", "preparing"}});
  // The single-use answers are served before the lasting one, so the tool meets a 503, then a
  // running task and then the finished track. Giving up at the first failed poll would lose a
  // product that is still on its way.
  provider.Once("GET /v1/*", http::TextReply(503, ""));
  provider.Once("GET /v1/*", Json{{"id", "a/b"}, {"status", "running"}});
  provider.On(
      "GET /v1/*",
      Json{{"id", "a/b"},
           {"status", "succeeded"},
           {"choices", Json::Array({{{"url", provider.url("/cdn/m")}, {"duration", 90}}})}});
  const Json track = Tool("generate_instrumental", {{"prompt", "jazz"}});
  EXPECT_THAT(track["music_path"].String(), StartsWith("data/media/music/7/instrumental_"));
  EXPECT_EQ(track["duration"], 90);
  // The id "a/b" has to stay one path segment, so its slash is escaped.
  EXPECT_EQ(provider.Requests("GET /v1/*").front().target, "/v1/instrumental/query/a%2Fb");
  EXPECT_THAT(Booked(), ElementsAre(0.35));

  ScriptVideo("v1", "succeeded");
  // A fractional duration is accepted from the tool rather than refused.
  EXPECT_EQ(Tool("generate_video", {{"prompt", "海"}, {"duration", 6.7}})["status"], "succeeded");
  EXPECT_THAT(Booked(), ElementsAre(0.35, 10.5));
  // Bad arguments are reported inside the tool's answer: Execute itself succeeds, and the model
  // can read the error as JSON.
  EXPECT_EQ(Tool("generate_song", Json::Object()).Encode(),
            R"({"status":"error","error":"lyrics is required"})");
  EXPECT_THAT(Tool("query_media_task", {{"task_id", "../x"}, {"type", "song"}})["error"].String(),
              HasSubstr("4000"));
}

TEST_F(MediaTest, AVideoThatOutlastsTheToolsPatienceIsNotBooked) {
  ScriptVideo("v1", "running");
  // With four minutes a step, the ten-minute limit is passed at the third step, when the clock has
  // moved twelve.
  EXPECT_EQ(Tool("generate_video", {{"prompt", "海"}}, 4min)["error"],
            "video generation failed: video generation timeout (10min), task_id=v1");
  ScriptVideo("v1", "succeeded");
  // The late video can still be fetched, but the task stays "timeouted" and nothing is booked, so
  // the time limit is final for the cost and not for the product.
  EXPECT_TRUE(Tool("query_media_task", {{"task_id", "v1"}, {"type", "video"}}).Has("video_path"));
  EXPECT_EQ(LastTask().status, "timeouted");
  EXPECT_THAT(Booked(), IsEmpty());
}

}  // namespace
}  // namespace loom::corvane::handler
