#include "base/os/system_call_rules_posix.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "testing/basics/assertions.h"

namespace loom::os {
namespace {

using Arguments = std::array<uint64_t, 6>;

// What the rules answer to a call, run as the kernel runs them.
uint32_t Answer(const std::vector<sock_filter>& rules, uint32_t architecture, uint32_t call,
                const Arguments& arguments) {
  seccomp_data data{};
  data.nr = static_cast<int>(call);
  data.arch = architecture;
  std::ranges::copy(arguments, std::begin(data.args));
  uint32_t loaded = 0;
  for (size_t at = 0; at < rules.size();) {
    const sock_filter& rule = rules[at];
    const auto jump = [&](bool holds) { at += 1 + (holds ? rule.jt : rule.jf); };
    switch (rule.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (rule.k + sizeof loaded > sizeof data) {
          ADD_FAILURE() << "rule " << at << " reads past what the kernel gives";
          return 0;
        }
        std::memcpy(&loaded, reinterpret_cast<const char*>(&data) + rule.k, sizeof loaded);
        ++at;
        break;
      case BPF_RET | BPF_K:
        return rule.k;
      case BPF_JMP | BPF_JA:
        at += 1 + rule.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        jump(loaded == rule.k);
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        jump(loaded >= rule.k);
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        jump((loaded & rule.k) != 0);
        break;
      default:
        ADD_FAILURE() << "rule " << at << " is of a kind that the rules have no use for";
        return 0;
    }
  }
  ADD_FAILURE() << "the rules end without an answer";
  return 0;
}

constexpr uint32_t kAllowed = SECCOMP_RET_ALLOW;
constexpr uint32_t Refused(int error) { return SECCOMP_RET_ERRNO | static_cast<uint32_t>(error); }

// What one architecture's calls come to: those named here are refused or checked, and every other
// call is let through, whatever its arguments.
struct Expected {
  uint32_t architecture;
  std::map<uint32_t, int> refused;
  // The calls that set a mode in argument `first`, and, where `second` is given, only for a new
  // file, as that argument's flags say.
  std::map<uint32_t, std::pair<size_t, std::optional<size_t>>> modes;
  std::vector<uint32_t> ioctl;
};

Expected Calls(uint32_t architecture, uint32_t offset, uint32_t fallocate, uint32_t open,
               uint32_t creat, uint32_t chmod, uint32_t mknod, uint32_t fchmod, uint32_t openat,
               uint32_t mknodat, uint32_t fchmodat, uint32_t ioctl) {
  Expected expected{.architecture = architecture};
  expected.refused = {{offset | fallocate, EOPNOTSUPP},
                      {offset | 437, ENOSYS},
                      {offset | 425, ENOSYS},
                      {offset | 426, ENOSYS},
                      {offset | 427, ENOSYS}};
  expected.modes = {
      {offset | open, {2, 1}},     {offset | creat, {1, {}}},    {offset | chmod, {1, {}}},
      {offset | mknod, {1, {}}},   {offset | fchmod, {1, {}}},   {offset | openat, {3, 2}},
      {offset | mknodat, {2, {}}}, {offset | fchmodat, {2, {}}}, {offset | 452, {2, {}}}};
  expected.ioctl = {offset | ioctl};
  return expected;
}

// Each call of each architecture is given the answer that its rule says, with the arguments that
// decide it, and every call that no rule names goes through: the rules are laid out as a tree of
// comparisons, where a jump that lands one rule off would give one call another's answer.
TEST(SystemCallRules, AnswerEachCallOfEachArchitectureAsItsRuleSays) {
#if defined(__x86_64__)
  constexpr uint32_t kX32 = 0x40000000;
  Expected native = Calls(AUDIT_ARCH_X86_64, 0, 285, 2, 85, 90, 133, 91, 257, 259, 268, 16);
  const Expected x32 = Calls(AUDIT_ARCH_X86_64, kX32, 285, 2, 85, 90, 133, 91, 257, 259, 268, 514);
  native.refused.insert(x32.refused.begin(), x32.refused.end());
  native.modes.insert(x32.modes.begin(), x32.modes.end());
  native.ioctl.push_back(x32.ioctl.front());
  const std::vector<Expected> architectures = {
      native, Calls(AUDIT_ARCH_I386, 0, 324, 5, 8, 15, 14, 94, 295, 297, 306, 54)};
  constexpr std::array<uint32_t, 6> kReserving = {0x40305828, 0x4030582a, 0x40305839,
                                                  0x402c5828, 0x402c582a, 0x402c5839};
  const std::vector<sock_filter> rules = MUST(SystemCallRules());
  ASSERT_LE(rules.size(), size_t{BPF_MAXINSNS});

  constexpr uint64_t kRunsAsOwner = S_ISUID | S_ISGID | 0755;
  constexpr uint64_t kNew = O_CREAT | O_WRONLY;
  for (const Expected& expected : architectures) {
    std::vector<uint32_t> calls;
    for (uint32_t call = 0; call < 1024; ++call) calls.insert(calls.end(), {call, kX32 | call});
    for (const uint32_t call : calls) {
      SCOPED_TRACE(fmt::format("architecture {:#x}, call {:#x}", expected.architecture, call));
      const auto answer = [&](const Arguments& arguments) {
        return Answer(rules, expected.architecture, call, arguments);
      };
      if (const auto refused = expected.refused.find(call); refused != expected.refused.end()) {
        EXPECT_EQ(answer({}), Refused(refused->second));
      } else if (const auto sets = expected.modes.find(call); sets != expected.modes.end()) {
        const auto [mode, flags] = sets->second;
        Arguments arguments{};
        arguments[mode] = kRunsAsOwner;
        if (flags) arguments[*flags] = kNew;
        EXPECT_EQ(answer(arguments), Refused(EPERM));
        arguments[mode] = S_ISGID;
        EXPECT_EQ(answer(arguments), Refused(EPERM));
        arguments[mode] = 0755;
        EXPECT_EQ(answer(arguments), kAllowed);
        if (flags) {
          arguments[mode] = kRunsAsOwner;
          arguments[*flags] = O_TMPFILE | O_RDWR;
          EXPECT_EQ(answer(arguments), Refused(EPERM));
          // Opening what is there sets no mode, whatever the mode argument holds.
          arguments[*flags] = O_RDONLY;
          EXPECT_EQ(answer(arguments), kAllowed);
        }
      } else if (std::ranges::find(expected.ioctl, call) != expected.ioctl.end()) {
        for (const uint32_t request : kReserving) {
          EXPECT_EQ(answer({3, request}), Refused(EOPNOTSUPP));
          // The kernel reads the request's lower half alone.
          EXPECT_EQ(answer({3, uint64_t{0xffffffff00000000} | request}), Refused(EOPNOTSUPP));
        }
        EXPECT_EQ(answer({3, 0x80086601}), kAllowed);
      } else {
        EXPECT_EQ(answer({3, 0x40305828, kNew, kRunsAsOwner, kRunsAsOwner}), kAllowed);
      }
    }
  }
  // Another architecture's calls, which these rules know no numbers for, are let through.
  EXPECT_EQ(Answer(rules, AUDIT_ARCH_AARCH64, 285, {}), kAllowed);
  EXPECT_EQ(Answer(rules, AUDIT_ARCH_AARCH64, 425, {}), kAllowed);
#else
  GTEST_SKIP() << "the numbers of the calls are written for x86_64";
#endif
}

}  // namespace
}  // namespace loom::os
