#include "base/confine/system_call_rules_posix.h"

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

namespace loom::confine {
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

// The numbers of one architecture's calls where they differ between architectures, written here
// apart from the rules' own: fallocate, then those that set a mode, then ioctl. An absent one is a
// call that the architecture does not have.
struct Numbers {
  uint32_t fallocate;
  std::optional<uint32_t> open, creat, chmod, mknod, fchmod, openat, mknodat, fchmodat;
  uint32_t ioctl;
};

Expected Calls(uint32_t architecture, const Numbers& numbers, uint32_t offset = 0) {
  Expected expected{.architecture = architecture, .ioctl = {offset | numbers.ioctl}};
  // fallocate, openat2 and io_uring's three.
  for (const auto& [call, error] : {std::pair{numbers.fallocate, EOPNOTSUPP},
                                    {437, ENOSYS},
                                    {425, ENOSYS},
                                    {426, ENOSYS},
                                    {427, ENOSYS}}) {
    expected.refused[offset | call] = error;
  }
  // Each call that sets a mode, with the argument that holds the mode, and the one that holds the
  // flags where it sets one only for a new file. The last is fchmodat2.
  struct SetsMode {
    std::optional<uint32_t> call;
    size_t mode;
    std::optional<size_t> flags;
  };
  for (const SetsMode& sets : {SetsMode{numbers.open, 2, 1},
                               {numbers.creat, 1, {}},
                               {numbers.chmod, 1, {}},
                               {numbers.mknod, 1, {}},
                               {numbers.fchmod, 1, {}},
                               {numbers.openat, 3, 2},
                               {numbers.mknodat, 2, {}},
                               {numbers.fchmodat, 2, {}},
                               {452, 2, {}}}) {
    if (sets.call) expected.modes[offset | *sets.call] = {sets.mode, sets.flags};
  }
  return expected;
}

constexpr uint32_t kX32 = 0x40000000;

struct MachineCase {
  Machine machine;
  std::vector<Expected> architectures;
  // The architectures of the other machine, whose calls these rules know no numbers for.
  std::vector<uint32_t> foreign;
};

std::vector<MachineCase> Machines() {
  // Each row as Numbers orders them.
  const Numbers x86_64 = {285, 2, 85, 90, 133, 91, 257, 259, 268, 16};
  const Numbers i386 = {324, 5, 8, 15, 14, 94, 295, 297, 306, 54};
  const Numbers aarch64 = {47, {}, {}, {}, {}, 52, 56, 33, 53, 29};
  const Numbers arm = {352, 5, 8, 15, 14, 94, 322, 324, 333, 54};
  Numbers x32 = x86_64;
  x32.ioctl = 514;
  Expected native = Calls(AUDIT_ARCH_X86_64, x86_64);
  const Expected x32_calls = Calls(AUDIT_ARCH_X86_64, x32, kX32);
  native.refused.insert(x32_calls.refused.begin(), x32_calls.refused.end());
  native.modes.insert(x32_calls.modes.begin(), x32_calls.modes.end());
  native.ioctl.push_back(x32_calls.ioctl.front());
  return {
      {Machine::kX86_64,
       {native, Calls(AUDIT_ARCH_I386, i386)},
       {AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM}},
      {Machine::kAarch64,
       {Calls(AUDIT_ARCH_AARCH64, aarch64), Calls(AUDIT_ARCH_ARM, arm)},
       {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386}},
  };
}

// Each call of each architecture of each machine is given the answer that its rule says, with the
// arguments that decide it, and every call that no rule names goes through: the rules are laid out
// as a tree of comparisons, where a jump that lands one rule off would give one call another's
// answer.
TEST(SystemCallRules, AnswerEachCallOfEachArchitectureAsItsRuleSays) {
  constexpr std::array<uint32_t, 6> kReserving = {0x40305828, 0x4030582a, 0x40305839,
                                                  0x402c5828, 0x402c582a, 0x402c5839};
  constexpr uint64_t kRunsAsOwner = S_ISUID | S_ISGID | 0755;
  constexpr uint64_t kNew = O_CREAT | O_WRONLY;
  for (const MachineCase& machine : Machines()) {
    const std::vector<sock_filter> rules = MUST(SystemCallRules(machine.machine));
    ASSERT_LE(rules.size(), size_t{BPF_MAXINSNS});
    for (const Expected& expected : machine.architectures) {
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
    // The other machine's calls, which these rules know no numbers for, are let through.
    for (const uint32_t foreign : machine.foreign) {
      for (const uint32_t call : {29, 47, 285, 324, 352, 425}) {
        EXPECT_EQ(Answer(rules, foreign, call, {3, 0x40305828}), kAllowed)
            << foreign << " " << call;
      }
    }
  }
}

}  // namespace
}  // namespace loom::confine
