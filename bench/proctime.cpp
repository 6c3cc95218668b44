// Times one run of a program without a timing program of its own in between: starts it with
// posix_spawnp and reaps it with wait4, then prints one line
//
//   WALL USER SYSTEM MINOR_FAULTS MAX_RSS_KB
//
// (seconds to the microsecond: wall from just before the spawn to the reap; user and system
// time, minor page faults and peak resident memory of the child as the kernel counts them).
// Usage: proctime [-o FILE] PROGRAM [ARG...]   (-o: the line to FILE instead of standard error;
// the program's standard streams are left as they are). The exit status is the program's (128 +
// the signal that ended it; 127 when it cannot be started).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    int first = 1;
    const char* out = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
        out = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: proctime [-o FILE] PROGRAM [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[first], nullptr, nullptr, argv + first, environ);
    if (failed != 0) {
        std::fprintf(stderr, "proctime: cannot start %s: %s\n", argv[first], std::strerror(failed));
        return 127;
    }
    int status = 0;
    struct rusage usage;
    pid_t got;
    do {
        got = wait4(pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    const auto end = std::chrono::steady_clock::now();
    if (got < 0) {
        std::fprintf(stderr, "proctime: wait4: %s\n", std::strerror(errno));
        return 127;
    }
    const auto seconds = [](const struct timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    std::FILE* f = out != nullptr ? std::fopen(out, "w") : stderr;
    if (f == nullptr) {
        std::fprintf(stderr, "proctime: cannot write %s\n", out);
        return 127;
    }
    std::fprintf(f, "%.6f %.6f %.6f %ld %ld\n",
                 std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime),
                 seconds(usage.ru_stime), usage.ru_minflt, usage.ru_maxrss);
    if (f != stderr) std::fclose(f);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
