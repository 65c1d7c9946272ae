// Runs a program as a sandbox would that filters the exchange of two folders:
//   refuse_exchange ERRNO PROGRAM ARGS...
// every renameat2 call with RENAME_EXCHANGE in PROGRAM and what it starts fails with ERRNO
// ("EINVAL", as a file system without the exchange answers, or "ENOSYS", as an old kernel does).
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define GAUGELET_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define GAUGELET_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture for this machine"
#endif

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "EINVAL") != 0 && std::strcmp(argv[1], "ENOSYS") != 0)) {
        std::fprintf(stderr, "usage: refuse_exchange EINVAL|ENOSYS PROGRAM ARGS...\n");
        return 2;
    }
    const unsigned error = std::strcmp(argv[1], "EINVAL") == 0 ? EINVAL : ENOSYS;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, GAUGELET_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        // The flags are the fifth argument; the low half holds RENAME_EXCHANGE.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        std::perror("refuse_exchange: seccomp");
        return 2;
    }
    ::execv(argv[2], argv + 2);
    std::perror("refuse_exchange: exec");
    return 127;
}
