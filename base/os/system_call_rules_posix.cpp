#include "base/os/system_call_rules_posix.h"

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

namespace loom::os {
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

}  // namespace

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
// architecture that a child may call in is named, with its numbers (io_uring's are the same on
// all); none is known for another build, which then refuses nothing.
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
Result<std::vector<sock_filter>> SystemCallRules() {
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
  // The numbers of the calls that set modes where they differ between architectures.
  struct ModeCalls {
    std::optional<uint32_t> open, creat, chmod, mknod;
    uint32_t fchmod, openat, mknodat, fchmodat, ioctl;
  };
  const auto calls = [&](uint32_t fallocate, const ModeCalls& mode_calls,
                         uint32_t offset = 0) -> Architecture {
    Architecture architecture;
    architecture.refused = {{offset | fallocate, EOPNOTSUPP}, {offset | kOpenat2, ENOSYS}};
    for (const uint32_t call : kRing) architecture.refused.push_back({offset | call, ENOSYS});
    std::vector<SetsMode>& modes = architecture.modes;
    if (mode_calls.open) modes.push_back({offset | *mode_calls.open, 2, 1});
    if (mode_calls.creat) modes.push_back({offset | *mode_calls.creat, 1, {}});
    if (mode_calls.chmod) modes.push_back({offset | *mode_calls.chmod, 1, {}});
    if (mode_calls.mknod) modes.push_back({offset | *mode_calls.mknod, 1, {}});
    modes.push_back({offset | mode_calls.fchmod, 1, {}});
    modes.push_back({offset | mode_calls.openat, 3, 2});
    modes.push_back({offset | mode_calls.mknodat, 2, {}});
    modes.push_back({offset | mode_calls.fchmodat, 2, {}});
    modes.push_back({offset | kFchmodat2, 2, {}});
    architecture.ioctl.push_back(offset | mode_calls.ioctl);
    return architecture;
  };
  // The 32-bit calls of x86 and Arm are numbered alike but for openat, mknodat and fchmodat.
  const auto thirty_two = [](uint32_t openat, uint32_t mknodat, uint32_t fchmodat) {
    return ModeCalls{.open = 5,
                     .creat = 8,
                     .chmod = 15,
                     .mknod = 14,
                     .fchmod = 94,
                     .openat = openat,
                     .mknodat = mknodat,
                     .fchmodat = fchmodat,
                     .ioctl = 54};
  };
#if defined(__x86_64__)
  constexpr uint32_t kX32 = 0x40000000;  // what the x32 calls add to their numbers
  const ModeCalls x86_64_modes = {.open = __NR_open,
                                  .creat = __NR_creat,
                                  .chmod = __NR_chmod,
                                  .mknod = __NR_mknod,
                                  .fchmod = __NR_fchmod,
                                  .openat = __NR_openat,
                                  .mknodat = __NR_mknodat,
                                  .fchmodat = __NR_fchmodat,
                                  .ioctl = __NR_ioctl};
  // The x32 calls come under the same architecture as the 64-bit ones. Its ioctl is its own,
  // which takes the 32-bit requests.
  constexpr uint32_t kX32Ioctl = 514;
  Architecture x86_64 = calls(__NR_fallocate, x86_64_modes);
  ModeCalls x32_modes = x86_64_modes;
  x32_modes.ioctl = kX32Ioctl;
  Architecture x32 = calls(__NR_fallocate, x32_modes, kX32);
  std::ranges::copy(x32.refused, std::back_inserter(x86_64.refused));
  std::ranges::copy(x32.modes, std::back_inserter(x86_64.modes));
  std::ranges::copy(x32.ioctl, std::back_inserter(x86_64.ioctl));
  x86_64.audit = AUDIT_ARCH_X86_64;
  Architecture i386 = calls(324, thirty_two(295, 297, 306));
  i386.audit = AUDIT_ARCH_I386;
  const std::vector<Architecture> architectures = {std::move(x86_64), std::move(i386)};
#elif defined(__aarch64__)
  Architecture aarch64 = calls(__NR_fallocate, {.fchmod = __NR_fchmod,
                                                .openat = __NR_openat,
                                                .mknodat = __NR_mknodat,
                                                .fchmodat = __NR_fchmodat,
                                                .ioctl = __NR_ioctl});
  aarch64.audit = AUDIT_ARCH_AARCH64;
  Architecture arm = calls(352, thirty_two(322, 324, 333));
  arm.audit = AUDIT_ARCH_ARM;
  const std::vector<Architecture> architectures = {std::move(aarch64), std::move(arm)};
#else
  const std::vector<Architecture> architectures;
#endif
  if (architectures.empty()) return std::vector<sock_filter>();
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
        // No new file: no mode is set.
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
    const std::vector<sock_filter> program = TRY(SystemCallRules());
    if (program.empty()) return std::nullopt;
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

}  // namespace loom::os
