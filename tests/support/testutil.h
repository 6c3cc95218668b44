#ifndef OVRA_TESTS_TESTUTIL_H
#define OVRA_TESTS_TESTUTIL_H

// Small helpers shared by the test files: scratch directories, files, running programs.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// 1 in a build with AddressSanitizer (GCC or Clang), else 0.
#if defined(__SANITIZE_ADDRESS__)
#define TESTUTIL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTUTIL_ADDRESS_SANITIZED 1
#endif
#endif
#ifndef TESTUTIL_ADDRESS_SANITIZED
#define TESTUTIL_ADDRESS_SANITIZED 0
#endif

namespace testutil {

// Whether this build runs under AddressSanitizer (see TESTUTIL_ADDRESS_SANITIZED).
constexpr bool kAddressSanitized = TESTUTIL_ADDRESS_SANITIZED != 0;

// A fresh directory under the temporary directory ($TMPDIR, else /tmp), removed with everything
// in it when the object goes away. Its path holds no white space and no ':' (a $TMPDIR that has
// some is passed over for /tmp), so that the tests may write its names into list files and set
// TMPDIR to it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

// Whole file as bytes; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& path);
// Writes (replaces) the file; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs program with args (no shell involved), standard input from /dev/null.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& workdir = "");
// As run, but the program sees argv0 as its invocation name (argv[0]), so that texts which
// show it do not depend on where the build tree lies.
RunResult runAs(const std::string& program, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& workdir = "");

// As run, with the child's memory and processor time bounded: an allocation beyond about
// `megabytes` MiB fails, and the child is killed after `cpuSeconds` seconds of processor time.
// In a normal build the address space is limited (1.5 times `megabytes`, room for the program
// itself); under AddressSanitizer, which reserves a huge address space, the sanitizer's
// allocator is limited instead (single allocations of `megabytes`, resident size of 1.5 times
// it), its options appended to those in ASAN_OPTIONS. The child gets OMP_NUM_THREADS=2 in
// place of any value in the environment, so that its memory does not depend on the machine's
// processor count.
RunResult runLimited(const std::string& program, const std::vector<std::string>& args,
                     long long megabytes, int cpuSeconds);

// Whether a sanitizer wrote a report (AddressSanitizer, UndefinedBehaviorSanitizer) into err.
bool sanitizerReport(const std::string& err);

// what() of the ovra::Exception that f throws, or "(no exception)".
std::string exceptionWhat(const std::function<void()>& f);
// message() + " @ " + where() of the ovra::Exception that f throws, or "no exception".
std::string exceptionWhere(const std::function<void()>& f);
// Runs f with std::cout redirected (restored on exceptions too); returns what f wrote.
std::string captureStdout(const std::function<void()>& f);

// Path of a built program in the build tree (e.g. "pelmora").
std::string programPath(const std::string& name);
// Path of a file under tests/data, and of a file under the source tree. Neither holds white
// space or ':': where the clone's path has some, they lead through a link made for the process.
std::string dataPath(const std::string& name);
std::string sourcePath(const std::string& relative);

// Caps the address space of the calling process (a forked test child) at `bytes`, so that an
// allocation beyond it fails instead of exhausting the machine. False, and nothing capped, in
// sanitizer builds, whose shadow memory needs far more address space than any useful cap.
bool capAddressSpace(unsigned long long bytes);

// The VmFlags of the mapping that holds address a, from /proc/self/smaps, with a blank at
// both ends (" rd wr mr mw me ac hg "); "" when no mapping holds it. Huge pages were asked for
// where the flags hold " hg ".
std::string mappingFlags(const void* a);

// Whether the system maps transparent huge pages at all (its mode is not "never"; false where
// it has none).
bool systemHasHugePages();

// While one lives, the threads this process starts cannot be made: their default stack is
// larger than any address space, so std::thread throws std::system_error (the system's answer
// when it refuses another thread). The default is restored when it goes away. False from
// refusing() where the default stack size could not be changed.
class ThreadsRefused {
public:
    ThreadsRefused();
    ~ThreadsRefused();
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;
    bool refusing() const { return changed; }

private:
    std::size_t previous = 0;
    bool changed = false;
};

// Opens the named pipe `pipe` for writing every 20 seconds until finished: code under test that
// waits in its open of the pipe for a writer is let go (and counted), so that it fails its test
// instead of holding it for good.
class PipeWriterOnDemand {
public:
    explicit PipeWriterOnDemand(const std::string& pipe);
    ~PipeWriterOnDemand();
    PipeWriterOnDemand(const PipeWriterOnDemand&) = delete;
    PipeWriterOnDemand& operator=(const PipeWriterOnDemand&) = delete;
    // Stops the writer; returns how many waiting readers it let go.
    int finish();

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    int released = 0;
    std::thread worker;
};

// Reads the named pipe `pipe` on a thread, as the reader that code writing into it needs: each
// writer's bytes until it closes the pipe, then the next writer's. finish() stops it (letting go
// of an open that no writer answered) and returns every byte read.
class PipeReader {
public:
    explicit PipeReader(const std::string& pipe);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    std::string finish();

private:
    std::string pipe;
    std::string bytes;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread worker;
};

}  // namespace testutil

#endif
