// The code of testutil.h: small helpers shared by the test files.

#include "testutil.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ovra/exception.h"

namespace testutil {

namespace {

// Whether a path may stand in the files and variables that the tests fill with paths: list
// files, hard-example lists and location files hold names separated by white space, and the
// folders of image loaders (in the TMPDIR that tests set to a scratch folder) are separated by
// ':'.
bool plainPath(const std::string& path) {
    // The rejected characters are the white space of the C locale and ':'. For example "/tmp/a b"
    // and "/x:y" are not plain, while "/tmp/ab" is. An empty string counts as plain, so callers
    // test for emptiness themselves.
    return path.find_first_of(" \t\n\v\f\r:") == std::string::npos;
}

// A fresh folder "ovra-test-XXXXXX" under $TMPDIR when that path is plain and takes one, else
// under /tmp, else (last) under a $TMPDIR that is not plain. The path is absolute (a relative
// $TMPDIR is taken from the working directory): the tests make links to files in it and run
// programs in other folders.
std::string makeScratchFolder() {
    // An unset TMPDIR and an empty one are handled the same way: only /tmp is tried.
    const char* tmp = std::getenv("TMPDIR");
    std::string given = tmp != nullptr ? tmp : "";
    // A relative $TMPDIR is joined to the working directory. For example "scratch" in /home/u
    // becomes "/home/u/scratch". If the working directory cannot be found, the value is dropped
    // and only /tmp remains.
    if (!given.empty() && given.front() != '/') {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        given = ec ? std::string() : (here / given).string();
    }
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    // The parents are tried in order: a plain $TMPDIR first, then /tmp, then a $TMPDIR that is not
    // plain, as the last resort before failing.
    std::vector<std::string> parents;
    if (!given.empty() && plainPath(given)) parents.push_back(given);
    parents.push_back("/tmp");
    if (!given.empty() && !plainPath(given)) parents.push_back(given);
    for (const std::string& parent : parents) {
        // A parent of "/" (kept whole by the trailing-slash loop above) yields "/ovra-test-XXXXXX"
        // rather than "//ovra-test-XXXXXX".
        const std::string tmpl = (parent == "/" ? "" : parent) + "/ovra-test-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, NUL-ended buffer rather than
        // the const data of tmpl. On success the buffer holds the created path.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) return buf.data();
    }
    // Reached only when mkdtemp failed under every parent in the list.
    throw std::runtime_error("mkdtemp failed");
}

// The folder `target` under a plain path: itself when its path is plain, else a link to it in
// a scratch folder of this process, removed when the process ends (not by a forked child that
// ends through exit()).
class PlainFolder {
public:
    // The pid taken here lets the destructor tell the constructing process apart from a forked
    // copy of it.
    explicit PlainFolder(const std::string& target) : owner(::getpid()) {
        if (plainPath(target)) {
            path = target;
            return;
        }
        // The link is always named "tree" inside a fresh scratch folder, so path is plain whatever
        // the target's path holds.
        scratch = makeScratchFolder();
        path = scratch + "/tree";
        if (::symlink(target.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot link " + path + " to " + target);
    }
    ~PlainFolder() {
        if (scratch.empty() || ::getpid() != owner) return;
        std::error_code ec;
        // remove_all deletes the symlink itself, not the folder it points to. The error_code form
        // keeps the destructor from throwing.
        std::filesystem::remove_all(scratch, ec);
    }
    PlainFolder(const PlainFolder&) = delete;
    PlainFolder& operator=(const PlainFolder&) = delete;
    std::string path;

private:
    pid_t owner;
    std::string scratch;
};

}  // namespace

// The folder comes from makeScratchFolder, so the path is absolute and a plain parent is
// preferred.
TempDir::TempDir() : dir(makeScratchFolder()) {}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors are ignored so that the destructor never throws, even when a test has already removed
    // or locked the folder.
    std::filesystem::remove_all(dir, ec);
}

std::string TempDir::file(const std::string& name) const {
    // The name is appended as it is, so "sub/x" reaches a subfolder that the caller has made.
    return dir + "/" + name;
}

std::string readFile(const std::string& path) {
    // Binary mode leaves line ends unchanged. Streaming the whole rdbuf gives the file byte for
    // byte, and "" for an empty file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // trunc empties an existing file first. The single check after write catches a failed open
    // too, because write leaves a stream that failed to open in the failed state.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a dangling link reads as absent, as does any path that stat cannot
    // reach.
    return ::stat(path.c_str(), &st) == 0;
}

static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// kAddressSanitizer is decided at compile time by the same tests as TESTUTIL_ADDRESS_SANITIZED in
// the header.
const bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kAddressSanitizer = true;
#else
const bool kAddressSanitizer = false;
#endif
#else
const bool kAddressSanitizer = false;
#endif

// Bounds applied in the child before exec; 0 means unbounded.
struct ChildLimits {
    long long megabytes = 0;
    int cpuSeconds = 0;
};

RunResult runChild(const std::string& program, const std::string& argv0,
                   const std::vector<std::string>& args, const std::string& workdir,
                   const ChildLimits& limits) {
    // The environment is prepared before fork: the child only calls async-signal-safe functions.
    // A bounded run uses two threads, whatever OMP_NUM_THREADS the tests were given: its memory
    // must not depend on the machine's processor count.
    const bool twoThreads = limits.megabytes > 0;
    // The environment is copied without ASAN_OPTIONS, which is put back below with any added
    // options. OMP_NUM_THREADS is dropped only for bounded runs. rfind(prefix, 0) == 0 is a prefix
    // test.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) continue;
        if (twoThreads && entry.rfind("OMP_NUM_THREADS=", 0) == 0) continue;
        env.push_back(entry);
    }
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = given ? given : "";
    // For example, ASAN_OPTIONS "detect_leaks=0" with megabytes 200 becomes
    // "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=200:hard_rss_limit_mb=300".
    if (limits.megabytes > 0 && kAddressSanitizer)
        asanOptions += std::string(asanOptions.empty() ? "" : ":") +
                       "allocator_may_return_null=1:max_allocation_size_mb=" +
                       std::to_string(limits.megabytes) +
                       ":hard_rss_limit_mb=" + std::to_string(limits.megabytes * 3 / 2);
    // A given ASAN_OPTIONS is passed on even when it is empty. The variable is left out only when
    // it was unset and nothing was added.
    if (given || !asanOptions.empty()) env.push_back("ASAN_OPTIONS=" + asanOptions);
    if (twoThreads) env.push_back("OMP_NUM_THREADS=2");
    std::vector<char*> envp;
    // envp points into the strings held in env, which must stay unchanged until execve. &e[0]
    // gives the mutable, NUL-ended char* that execve takes.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Output goes to files rather than pipes. The parent reads only after waitpid, so a child that
    // writes a lot never blocks on a full pipe. The folder is removed when runChild returns.
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed redirection ends the child with 127, the same status as a failed execve.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The chdir comes before execve, so a relative program path is taken from workdir.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        if (limits.cpuSeconds > 0) {
            const rlim_t t = static_cast<rlim_t>(limits.cpuSeconds);
            // At the soft limit the kernel sends SIGXCPU. The hard limit one second later kills
            // the child. Either way the status becomes 128 plus the signal.
            const struct rlimit cpu = {t, t + 1};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        if (limits.megabytes > 0 && !kAddressSanitizer) {
            // For example, megabytes 200 gives 300 MiB, or 314572800 bytes. The division truncates
            // first, so 201 gives 301 MiB.
            const rlim_t bytes = static_cast<rlim_t>(limits.megabytes) * 3 / 2 * 1048576;
            const struct rlimit as = {bytes, bytes};
            setrlimit(RLIMIT_AS, &as);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // execve returns only on failure. _exit skips the atexit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) throw std::runtime_error("waitpid failed");
    RunResult r;
    // Since waitpid is called without WUNTRACED, it reports only ended children. A signal maps to
    // 128 plus its number, as a shell reports it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    int fo = ::open(outPath.c_str(), O_RDONLY), fe = ::open(errPath.c_str(), O_RDONLY);
    // A capture file that the child could not create leaves out or err empty.
    if (fo >= 0) {
        r.out = drain(fo);
        ::close(fo);
    }
    if (fe >= 0) {
        r.err = drain(fe);
        ::close(fe);
    }
    return r;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& workdir) {
    // The program path itself serves as argv[0], and no limits apply.
    return runChild(program, program, args, workdir, ChildLimits());
}

RunResult runAs(const std::string& program, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& workdir) {
    return runChild(program, argv0, args, workdir, ChildLimits());
}

RunResult runLimited(const std::string& program, const std::vector<std::string>& args,
                     long long megabytes, int cpuSeconds) {
    ChildLimits limits;
    limits.megabytes = megabytes;
    limits.cpuSeconds = cpuSeconds;
    // The empty workdir keeps the child in the caller's working directory.
    return runChild(program, program, args, "", limits);
}

bool sanitizerReport(const std::string& err) {
    // This is a substring test. "Sanitizer" matches the report headers of the sanitizers, and
    // "runtime error:" matches UndefinedBehaviorSanitizer's lines.
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

std::string exceptionWhat(const std::function<void()>& f) {
    try {
        f();
    } catch (const ovra::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

std::string exceptionWhere(const std::function<void()>& f) {
    try {
        f();
    } catch (const ovra::Exception& e) {
        return e.message() + " @ " + e.where();
    }
    return "no exception";
}

std::string captureStdout(const std::function<void()>& f) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    try {
        f();
    } catch (...) {
        // The stream is restored before rethrowing, so a failing f does not leave std::cout
        // writing into a destroyed buffer.
        std::cout.rdbuf(old);
        throw;
    }
    std::cout.rdbuf(old);
    return out.str();
}

std::string programPath(const std::string& name) {
    // OVRA_BINARY_DIR is a macro that the build must define.
    return std::string(OVRA_BINARY_DIR) + "/" + name;
}
PipeWriterOnDemand::PipeWriterOnDemand(const std::string& pipe)
    : worker([this, pipe]() {
          std::unique_lock<std::mutex> lock(mutex);
          // wait_for with a predicate returns true once stop is set, or false after a 20-second
          // timeout, which triggers one write attempt.
          while (!wake.wait_for(lock, std::chrono::seconds(20), [this]() { return stop; })) {
              // A non-blocking open for writing on a FIFO fails at once when no reader is in open,
              // so only a waiting reader is counted. O_CLOEXEC keeps programs that the tests start
              // from inheriting the descriptor.
              const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                  ++released;
                  ::close(fd);
              }
          }
      }) {}

PipeWriterOnDemand::~PipeWriterOnDemand() {
    // Joining here ensures the thread is gone before the members it uses are destroyed.
    finish();
}

int PipeWriterOnDemand::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // stop is set under the mutex, so the worker cannot test the predicate, miss the change
        // and then sleep for the full 20 seconds.
        stop = true;
    }
    wake.notify_all();
    // The joinable test lets finish run twice, explicitly and again from the destructor. released
    // is read after the join, so no other thread writes it then.
    if (worker.joinable()) worker.join();
    return released;
}

PipeReader::PipeReader(const std::string& pipe)
    : pipe(pipe), worker([this]() {
          while (!stop) {
              // A blocking open for reading waits until some writer opens the FIFO. If the open
              // fails, for example because the path is not there, the loop ends.
              const int fd = ::open(this->pipe.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd < 0) break;
              char buffer[65536];
              for (;;) {
                  const ssize_t k = ::read(fd, buffer, sizeof buffer);
                  // An interrupted read is retried. End of file (0) means the writer closed, and
                  // the outer loop then waits for the next writer.
                  if (k < 0 && errno == EINTR) continue;
                  if (k <= 0) break;
                  bytes.append(buffer, static_cast<std::size_t>(k));
              }
              ::close(fd);
          }
          // done tells finish that the thread has left its loop and no longer needs waking opens.
          done = true;
      }) {}

PipeReader::~PipeReader() {
    finish();
}

std::string PipeReader::finish() {
    stop = true;
    // The reader waits in its open for a writer: one that opens and closes at once lets it go.
    while (worker.joinable() && !done) {
        // The open succeeds only while the worker waits in its open. Closing at once gives it end
        // of file, and it then sees stop. The 5 ms pause spaces out the tries.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (worker.joinable()) worker.join();
    // bytes is written only by the worker, which has been joined. A second call returns the same
    // bytes.
    return bytes;
}

std::string dataPath(const std::string& name) {
    // The static local makes the link at most once per process, on the first call. Its
    // initialisation is thread-safe.
    static const PlainFolder data(OVRA_TEST_DATA);
    return data.path + "/" + name;
}
std::string sourcePath(const std::string& relative) {
    static const PlainFolder source(OVRA_SOURCE_DIR);
    return source.path + "/" + relative;
}

bool capAddressSpace(unsigned long long bytes) {
    if (kAddressSanitized) return false;
    struct rlimit limit;
    // Both soft and hard limits are set, so the process cannot raise the cap again.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

std::string mappingFlags(const void* a) {
    const auto at = reinterpret_cast<std::uintptr_t>(a);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool holds = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping header reads "begin-end perms ...". The dash test keeps field lines such as
        // "Anonymous:", which start with hex letters, from counting as headers. holds then covers
        // that mapping's whole block.
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            holds = begin <= at && at < end;
        } else if (holds && line.compare(0, 8, "VmFlags:") == 0) {
            // The text after "VmFlags:" keeps its leading blank and gains a trailing one. For
            // example "VmFlags: rd wr" gives " rd wr ".
            return line.substr(8) + " ";
        }
    }
    return "";
}

bool systemHasHugePages() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    // The file's line looks like "always [madvise] never", where the brackets mark the mode in
    // force. A missing file fails getline and gives false.
    return std::getline(mode, text) && text.find("[never]") == std::string::npos;
}

ThreadsRefused::ThreadsRefused() {
    pthread_attr_t current;
    if (pthread_getattr_default_np(&current) != 0) return;
    // The current default stack size is saved in previous. Without it, nothing is changed, so the
    // destructor has nothing to restore.
    const bool known = pthread_attr_getstacksize(&current, &previous) == 0;
    pthread_attr_destroy(&current);
    if (!known) return;
    pthread_attr_t huge;
    if (pthread_attr_init(&huge) != 0) return;
    // 2^60 bytes: no address space holds such a stack.
    if (pthread_attr_setstacksize(&huge, std::size_t(1) << 60) == 0)
        changed = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
}

ThreadsRefused::~ThreadsRefused() {
    if (!changed) return;
    pthread_attr_t restored;
    if (pthread_attr_init(&restored) != 0) return;
    // A fresh attribute object carries the stack size saved by the constructor back into the
    // process default.
    pthread_attr_setstacksize(&restored, previous);
    pthread_setattr_default_np(&restored);
    pthread_attr_destroy(&restored);
}

}  // namespace testutil
