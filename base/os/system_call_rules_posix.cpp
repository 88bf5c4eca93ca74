#include "base/os/system_call_rules_posix.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "base/os/descriptor_posix.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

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
std::vector<sock_filter> SystemCallRules() {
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
  if (architectures.empty()) return {};
  const auto refuse = [](int error) -> sock_filter {
    return BPF_STMT(BPF_RET | BPF_K,
                    SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
  };
  const auto argument = [](uint32_t index) -> sock_filter {
    // The low half of the argument, which holds all of a mode's and a flag's bits.
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                    static_cast<uint32_t>(offsetof(seccomp_data, args) + index * sizeof(uint64_t)));
  };
  std::vector<sock_filter> rules = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch))};
  for (const Architecture& architecture : architectures) {
    std::vector<sock_filter> own = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const Refused& refused : architecture.refused) {
      own.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused.call, 0, 1));
      own.push_back(refuse(refused.error));
    }
    // Each of these reads an argument and so ends in an answer; the call's number stays loaded
    // past those of other calls.
    for (const SetsMode& sets : architecture.modes) {
      std::vector<sock_filter> check;
      if (sets.flags) {
        check.push_back(argument(*sets.flags));
        // No new file: past the check of the mode, to the admission.
        check.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | __O_TMPFILE, 0, 3));
      }
      check.push_back(argument(sets.mode));
      check.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, S_ISUID | S_ISGID, 0, 1));
      check.push_back(refuse(EPERM));
      check.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
      own.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sets.call, 0, static_cast<uint8_t>(check.size())));
      std::ranges::copy(check, std::back_inserter(own));
    }
    for (const uint32_t ioctl : architecture.ioctl) {
      std::vector<sock_filter> check = {argument(1)};
      for (const uint32_t reserving : kReserving) {
        check.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, reserving, 0, 1));
        check.push_back(refuse(EOPNOTSUPP));
      }
      check.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
      own.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ioctl, 0, static_cast<uint8_t>(check.size())));
      std::ranges::copy(check, std::back_inserter(own));
    }
    own.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // Past this architecture's rules where the call is of another.
    rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture.audit, 0,
                             static_cast<uint8_t>(own.size())));
    std::ranges::copy(own, std::back_inserter(rules));
  }
  rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return rules;
}

}  // namespace

Result<std::optional<int>> SystemCallRulesOnce() {
  static const Result<std::optional<int>> rules = []() -> Result<std::optional<int>> {
    const std::vector<sock_filter> program = SystemCallRules();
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
