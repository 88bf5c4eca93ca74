#include "base/confine/system_call_rules_posix.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/os/descriptor_posix.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;
namespace {

// The low half of argument `index` of a call, which holds all of a mode's and a flag's bits.
sock_filter Argument(uint32_t index) {
  return BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                  static_cast<uint32_t>(offsetof(seccomp_data, args) + index * sizeof(uint64_t)));
}

// Rules laid out with jumps to labels, which are resolved once every part has its place. A jump
// goes only forward, and one that tests goes at most 255 rules on.
class Layout {
 public:
  using Label = size_t;

  Label NewLabel() {
    placed_.emplace_back();
    return placed_.size() - 1;
  }
  void Place(Label label) { placed_[label] = rules_.size(); }
  void Add(sock_filter rule) { rules_.push_back({.rule = rule}); }
  // Tests the value loaded against `value`: on to `yes` where the test holds, to `no` where it
  // does not; on to the next rule for either where none is given.
  void Jump(uint16_t test, uint32_t value, std::optional<Label> yes, std::optional<Label> no) {
    rules_.push_back({.rule = BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0), .yes = yes, .no = no});
  }
  void Always(Label to) {
    rules_.push_back({.rule = BPF_STMT(BPF_JMP | BPF_JA, 0), .yes = to, .always = true});
  }
  // Jumps to the label that `calls`, ordered by number, give the call's number loaded, found by
  // halving them, or to `otherwise` for a call not listed: a few tests for any call, where a test
  // of each listed one in turn would take as many for every call not listed.
  void Find(std::span<const std::pair<uint32_t, Label>> calls, Label otherwise) {
    constexpr size_t kFewest = 3;
    if (calls.size() <= kFewest) {
      for (const auto& [call, to] : calls) Jump(BPF_JEQ, call, to, std::nullopt);
      Always(otherwise);
      return;
    }
    const size_t half = calls.size() / 2;
    const Label upper = NewLabel();
    Jump(BPF_JGE, calls[half].first, upper, std::nullopt);
    Find(calls.first(half), otherwise);
    Place(upper);
    Find(calls.subspan(half), otherwise);
  }

  Result<std::vector<sock_filter>> Resolved() const {
    std::vector<sock_filter> resolved;
    for (size_t at = 0; at < rules_.size(); ++at) {
      const Pending& pending = rules_[at];
      sock_filter rule = pending.rule;
      const auto offset = [&](std::optional<Label> label, size_t longest) -> Result<uint32_t> {
        if (!label) return 0;
        const std::optional<size_t> target = placed_[*label];
        if (!target || *target <= at || *target - at - 1 > longest) {
          return Errorf("system call rules: rule {} jumps where no rule can", at);
        }
        return static_cast<uint32_t>(*target - at - 1);
      };
      if (pending.always) {
        rule.k = TRY(offset(pending.yes, UINT32_MAX));
      } else {
        rule.jt = static_cast<uint8_t>(TRY(offset(pending.yes, UINT8_MAX)));
        rule.jf = static_cast<uint8_t>(TRY(offset(pending.no, UINT8_MAX)));
      }
      resolved.push_back(rule);
    }
    return resolved;
  }

 private:
  struct Pending {
    sock_filter rule;
    std::optional<Label> yes;
    std::optional<Label> no;
    bool always = false;
  };
  std::vector<Pending> rules_;
  std::vector<std::optional<size_t>> placed_;
};

// The numbers of the calls that the rules name where they differ between architectures; those
// of io_uring, openat2 and fchmodat2 are the same on all.
struct Numbers {
  uint32_t fallocate;
  // Absent where the architecture has only the calls that take a folder too.
  std::optional<uint32_t> open, creat, chmod, mknod;
  uint32_t fchmod, openat, mknodat, fchmodat, ioctl;
};

// The numbers of each architecture's calls, as the kernel's tables give them: x86_64's in
// arch/x86/entry/syscalls/syscall_64.tbl, i386's in syscall_32.tbl beside it, aarch64's in the
// generic include/uapi/asm-generic/unistd.h (which has no open, creat, chmod or mknod), and those
// of 32-bit Arm (its EABI, which is what aarch64 runs) in arch/arm/tools/syscall.tbl.
// Each row holds fallocate, open, creat, chmod, mknod, fchmod, openat, mknodat, fchmodat, ioctl.
constexpr Numbers kX86_64 = {285, 2, 85, 90, 133, 91, 257, 259, 268, 16};
constexpr Numbers kI386 = {324, 5, 8, 15, 14, 94, 295, 297, 306, 54};
constexpr Numbers kAarch64 = {47, {}, {}, {}, {}, 52, 56, 33, 53, 29};
constexpr Numbers kArm = {352, 5, 8, 15, 14, 94, 322, 324, 333, 54};
// The x32 calls are x86_64's with kX32 added, but for ioctl, which is x32's own, numbered so in
// the same table, and takes the 32-bit requests.
constexpr uint32_t kX32 = 0x40000000;
constexpr uint32_t kX32Ioctl = 514;

// Where this program is built for one of the machines, its own headers give the same numbers.
#if defined(__x86_64__)
static_assert(kX86_64.fallocate == __NR_fallocate && kX86_64.open == __NR_open &&
              kX86_64.creat == __NR_creat && kX86_64.chmod == __NR_chmod &&
              kX86_64.mknod == __NR_mknod && kX86_64.fchmod == __NR_fchmod &&
              kX86_64.openat == __NR_openat && kX86_64.mknodat == __NR_mknodat &&
              kX86_64.fchmodat == __NR_fchmodat && kX86_64.ioctl == __NR_ioctl);
#elif defined(__aarch64__)
static_assert(kAarch64.fallocate == __NR_fallocate && kAarch64.fchmod == __NR_fchmod &&
              kAarch64.openat == __NR_openat && kAarch64.mknodat == __NR_mknodat &&
              kAarch64.fchmodat == __NR_fchmodat && kAarch64.ioctl == __NR_ioctl);
#endif

}  // namespace

std::optional<Machine> HostMachine() {
#if defined(__x86_64__)
  return Machine::kX86_64;
#elif defined(__aarch64__)
  return Machine::kAarch64;
#else
  return std::nullopt;
#endif
}

// The rules of the system calls that a child may make, as the launcher loads them (--seccomp):
// fallocate is refused, as a file system without it refuses it, since it takes any amount of a
// folder's disk in one call, which neither the bound of a file's size (the call may keep the size)
// nor a watch of the folder can stop in time. A program writes what it needs instead, as the C
// library's posix_fallocate then does. io_uring is refused as well, as a kernel built without it
// refuses it: its rings do what the calls around them would (an fallocate among them) with no
// system call that these rules could see, and files held by a ring stay taken after the program
// has unlinked and closed them. Its calls answer ENOSYS, since that is what programs and their
// libraries take as "no io_uring here" and fall back to plain calls on, where another answer may
// be taken for a fault. The requests of ioctl that do what fallocate does (reserve a file's space,
// or zero a range of it, in one call, on any file system that has fallocate) are refused as
// fallocate is, in their native and their 32-bit forms, whose numbers differ by the size of what
// they point to; the kernel reads only the request's lower 32 bits, and so do these rules. Each
// architecture that a child of the machine may call in is named, with its numbers; a call of
// any other is let through.
//
// A mode that runs a file as its owner or its group (set-user-ID, set-group-ID) is refused too,
// with EPERM, in each call that sets a file's mode: a file that a child made so would run, for any
// user of the host who can reach it, as the child's own host user, outside every bound of the
// child's and past what admits only the users of confined programs, such as the outbound proxy.
// Inside, where the child's folders are mounted without such modes, the modes mean nothing. openat2
// takes its mode in a structure that the rules cannot read, so it answers ENOSYS, as a kernel
// without it does, and the C library opens with openat instead.
//
// Every start of a child loads the rules, and the kernel, as it loads them, runs them for the
// number of every call to find those that they always let through: so they are short, with each
// answer and each check of arguments given once, and reach any call in a few steps.
Result<std::vector<sock_filter>> SystemCallRules(Machine machine) {
  struct Refused {
    uint32_t call;
    int error;
  };
  // A call that sets the mode in its argument `mode`; when `flags` is given, only where that
  // argument asks for a new file.
  struct SetsMode {
    uint32_t call;
    uint32_t mode;
    std::optional<uint32_t> flags;
  };
  struct Architecture {
    uint32_t audit;
    std::vector<Refused> refused;
    std::vector<SetsMode> modes;
    // The numbers of ioctl, whose requests `kReserving` are refused.
    std::vector<uint32_t> ioctl;
  };
  // io_uring_setup, io_uring_enter and io_uring_register, numbered alike on every architecture.
  constexpr std::array<uint32_t, 3> kRing = {425, 426, 427};
  // openat2 and fchmodat2, numbered alike on every architecture too.
  constexpr uint32_t kOpenat2 = 437;
  constexpr uint32_t kFchmodat2 = 452;
  // FS_IOC_RESVSP, FS_IOC_RESVSP64 and FS_IOC_ZERO_RANGE, with a struct space_resv of 48 bytes,
  // and the same with the 44 bytes of its packed 32-bit form.
  constexpr std::array<uint32_t, 6> kReserving = {0x40305828, 0x4030582a, 0x40305839,
                                                  0x402c5828, 0x402c582a, 0x402c5839};
  // An architecture's calls, with `offset` added to each number.
  const auto calls = [&](uint32_t audit, const Numbers& numbers,
                         uint32_t offset = 0) -> Architecture {
    Architecture architecture{.audit = audit};
    architecture.refused = {{offset | numbers.fallocate, EOPNOTSUPP}, {offset | kOpenat2, ENOSYS}};
    for (const uint32_t call : kRing) architecture.refused.push_back({offset | call, ENOSYS});
    std::vector<SetsMode>& modes = architecture.modes;
    if (numbers.open) modes.push_back({offset | *numbers.open, 2, 1});
    if (numbers.creat) modes.push_back({offset | *numbers.creat, 1, {}});
    if (numbers.chmod) modes.push_back({offset | *numbers.chmod, 1, {}});
    if (numbers.mknod) modes.push_back({offset | *numbers.mknod, 1, {}});
    modes.push_back({offset | numbers.fchmod, 1, {}});
    modes.push_back({offset | numbers.openat, 3, 2});
    modes.push_back({offset | numbers.mknodat, 2, {}});
    modes.push_back({offset | numbers.fchmodat, 2, {}});
    modes.push_back({offset | kFchmodat2, 2, {}});
    architecture.ioctl.push_back(offset | numbers.ioctl);
    return architecture;
  };
  std::vector<Architecture> architectures;
  switch (machine) {
    case Machine::kX86_64: {
      // The x32 calls come under the same architecture as the 64-bit ones.
      Architecture x86_64 = calls(AUDIT_ARCH_X86_64, kX86_64);
      Numbers x32_numbers = kX86_64;
      x32_numbers.ioctl = kX32Ioctl;
      const Architecture x32 = calls(AUDIT_ARCH_X86_64, x32_numbers, kX32);
      std::ranges::copy(x32.refused, std::back_inserter(x86_64.refused));
      std::ranges::copy(x32.modes, std::back_inserter(x86_64.modes));
      std::ranges::copy(x32.ioctl, std::back_inserter(x86_64.ioctl));
      architectures.push_back(std::move(x86_64));
      architectures.push_back(calls(AUDIT_ARCH_I386, kI386));
      break;
    }
    case Machine::kAarch64:
      architectures.push_back(calls(AUDIT_ARCH_AARCH64, kAarch64));
      architectures.push_back(calls(AUDIT_ARCH_ARM, kArm));
      break;
  }
  Layout layout;
  // The architecture stays loaded past the rules of each other one.
  layout.Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  for (const Architecture& architecture : architectures) {
    const Layout::Label other = layout.NewLabel();
    // Past this architecture's rules where the call is of another.
    layout.Jump(BPF_JEQ, architecture.audit, std::nullopt, other);
    layout.Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const Layout::Label allow = layout.NewLabel();
    const auto label_of = [&](auto& labels, const auto& key) {
      auto found = labels.find(key);
      if (found == labels.end()) found = labels.emplace(key, layout.NewLabel()).first;
      return found->second;
    };
    // Each answer is given once, and every call that it is for jumps there.
    std::map<int, Layout::Label> refusals;
    const auto refusal = [&](int error) { return label_of(refusals, error); };
    const Layout::Label not_permitted = refusal(EPERM);
    const Layout::Label not_supported = refusal(EOPNOTSUPP);
    // The checks that read arguments, one for each kind, which its calls share.
    std::map<std::pair<uint32_t, std::optional<uint32_t>>, Layout::Label> mode_checks;
    const Layout::Label ioctl_check = layout.NewLabel();
    // What each call listed comes to; where one were listed twice, its first rule would hold.
    std::map<uint32_t, Layout::Label> listed;
    for (const Refused& refused : architecture.refused) {
      listed.try_emplace(refused.call, refusal(refused.error));
    }
    for (const SetsMode& sets : architecture.modes) {
      listed.try_emplace(sets.call, label_of(mode_checks, std::pair(sets.mode, sets.flags)));
    }
    for (const uint32_t ioctl : architecture.ioctl) listed.try_emplace(ioctl, ioctl_check);
    const std::vector<std::pair<uint32_t, Layout::Label>> ordered(listed.begin(), listed.end());
    layout.Find(ordered, allow);

    // The checks, then the answers, since a jump goes only forward.
    for (const auto& [kind, label] : mode_checks) {
      const auto& [mode, flags] = kind;
      layout.Place(label);
      if (flags) {
        layout.Add(Argument(*flags));
        // No new file: no mode is set. These flags, and the modes below, have the same bits on
        // every architecture named here (include/uapi/asm-generic/fcntl.h, linux/stat.h).
        layout.Jump(BPF_JSET, O_CREAT | __O_TMPFILE, std::nullopt, allow);
      }
      layout.Add(Argument(mode));
      layout.Jump(BPF_JSET, S_ISUID | S_ISGID, not_permitted, allow);
    }
    layout.Place(ioctl_check);
    layout.Add(Argument(1));
    for (const uint32_t reserving : kReserving) {
      layout.Jump(BPF_JEQ, reserving, not_supported, std::nullopt);
    }
    layout.Always(allow);
    layout.Place(allow);
    layout.Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const auto& [error, label] : refusals) {
      layout.Place(label);
      layout.Add(BPF_STMT(BPF_RET | BPF_K,
                          SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
    }
    layout.Place(other);
  }
  layout.Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return layout.Resolved();
}

Result<std::optional<int>> SystemCallRulesOnce() {
  static const Result<std::optional<int>> rules = []() -> Result<std::optional<int>> {
    const std::optional<Machine> machine = HostMachine();
    if (!machine) return std::nullopt;
    const std::vector<sock_filter> program = TRY(SystemCallRules(*machine));
    Descriptor file(memfd_create("system-call-rules", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.is_open()) return LastSystemError("memfd_create", "system call rules");
    const auto size = static_cast<ssize_t>(program.size() * sizeof(sock_filter));
    if (pwrite(file.get(), program.data(), static_cast<size_t>(size), 0) != size ||
        fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0) {
      return LastSystemError("write", "system call rules");
    }
    return file.release();
  }();
  return rules;
}

}  // namespace loom::confine
