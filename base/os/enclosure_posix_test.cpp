/*
 * Runs commands inside a small frame defined here, to check that an Enclosure starts them the
 * frame's way, passes on its refusal and copies as a value. Enclosure finds the three free
 * functions by argument-dependent lookup, so they must stand in the namespace of Framed.
 * NotingChild records how a command ended in a vector shared with the frame, which outlives the
 * child object.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/os/directory.h"
#include "base/os/enclosure.h"
#include "base/os/process.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::os {
namespace {

using test::ErrorText;

const Context kCtx = Context::Background();

// A frame of the test's own: a shell that says its label, shows what it inherited as descriptor 3
// and then becomes the command; it notes how the command ended.
struct Framed {
  // Becomes $0 of the shell's script.
  std::string label;
  std::string inherited_file;
  std::string refused;  // when set, the frame cannot start anything here
  // A pointer, because Enclosure holds its own copy of the frame: what is noted through that copy
  // shows in the test's one.
  std::shared_ptr<std::vector<std::string>> concluded =
      std::make_shared<std::vector<std::string>>();
};

class NotingChild final : public EnclosedChild {
 public:
  explicit NotingChild(std::shared_ptr<std::vector<std::string>> concluded)
      : concluded_(std::move(concluded)) {}
  // The note reaches the test by two ways, in the result of Run through `status` and in the shared
  // vector.
  void Conclude(ExitStatus& status, const Result<void>&) override {
    status.note = fmt::format("framed, ended with {}", status.code);
    concluded_->push_back(status.note);
  }

 private:
  std::shared_ptr<std::vector<std::string>> concluded_;
};

Result<void> EnclosureAvailable(const Framed& framed) {
  if (!framed.refused.empty()) return Error(framed.refused);
  return {};
}

uint64_t EnclosedOutputKept(const Framed&) { return 0; }

Result<EnclosedLaunch> EnclosedLaunchOf(const Framed& framed, const Command& command,
                                        const std::string& program) {
  // Asked here as well, so that a launch requested without asking Available first is still
  // refused.
  TRY(EnclosureAvailable(framed));
  // The label after the script is $0, and the program with the command's arguments, appended
  // below, is "$@". The file is the first inherited entry and so descriptor 3. Because exec
  // replaces the shell, the exit code is the command's own.
  EnclosedLaunch launch{.path = "/bin/sh",
                        .arguments = {"sh", "-c", R"(echo "$0 $(cat <&3) $FRAMED"; exec "$@")",
                                      framed.label, program},
                        .environment = {"FRAMED=yes", "PATH=/usr/bin:/bin"},
                        .inherited = {{.name = framed.inherited_file, .contents = true}},
                        .child = std::make_unique<NotingChild>(framed.concluded)};
  launch.arguments.insert(launch.arguments.end(), command.args.begin(), command.args.end());
  return launch;
}

TEST(Enclosure, StartsTheCommandAsItsFrameSaysAndLetsTheFrameConclude) {
  const test::TempDir dir;
  const Framed framed{.label = "outer", .inherited_file = dir.Write("given", "held")};
  const RunResult result = os::Run(
      kCtx,
      {.program = "bash", .args = {"-c", "echo inside $FRAMED; exit 4"}, .confinement = framed});
  // The shell prints the first line before exec; bash prints the second and still sees FRAMED,
  // since it inherits the launch's environment.
  EXPECT_EQ(result.out.text, "outer held yes\ninside yes\n");
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.note, "framed, ended with 4");
  // The single element also shows that Conclude ran just once.
  EXPECT_THAT(*framed.concluded, ::testing::ElementsAre("framed, ended with 4"));
}

TEST(Enclosure, ARefusingFrameStartsNothing) {
  const test::TempDir dir;
  const RunResult result = os::Run(kCtx, {.program = "bash",
                                          .args = {"-c", "touch " + dir.Path("ran")},
                                          .confinement = Framed{.refused = "no frame here"}});
  EXPECT_EQ(ErrorText(result.outcome), "no frame here");
  // The command would have made this file, so its absence shows that it never ran.
  EXPECT_FALSE(Stat(dir.Path("ran")).has_value());
}

TEST(Enclosure, IsCopiedAsAValueAndGivesItBackOnlyAsItsOwnType) {
  Command command{.program = "true", .confinement = Framed{.label = "first"}};
  Command copy = command;
  // If the copies shared one frame, this write would change the label in `command` too.
  copy.confinement.As<Framed>()->label = "second";
  EXPECT_EQ(command.confinement.As<Framed>()->label, "first");
  EXPECT_EQ(copy.confinement.As<Framed>()->label, "second");
  // As checks the held type with dynamic_cast, so a wrong type gives null.
  EXPECT_EQ(command.confinement.As<std::string>(), nullptr);
  EXPECT_FALSE(Command{}.confinement);
  EXPECT_TRUE(copy.confinement);
}

}  // namespace
}  // namespace loom::os
