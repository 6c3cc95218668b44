// The code of fuzz_support.h: helpers shared by the fuzzing harnesses.

#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>

namespace fuzz {

namespace {

bool inModelCode = false;

// Swallows everything written to it. Characters go to a small put area that is simply reset
// when full, so a stream writes a character without a virtual call.
class NullBuffer : public std::streambuf {
public:
    NullBuffer() { setp(area, area + sizeof area); }

protected:
    int overflow(int c) override {
        setp(area, area + sizeof area);
        return c == traits_type::eof() ? 0 : c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }

private:
    char area[4096];
};

// The programs' messages on the standard streams would cost a system call per character of
// the unbuffered error stream, slowing the harnesses tenfold: they are dropped unless
// OVRA_FUZZ_VERBOSE is set. The error stream is also untied from the output stream and no
// longer flushed after each insertion (each flush is a virtual call and a check for a pending
// exception), and it is put in the failed state, so that the option list printed after every
// option error is not even formatted (formatting it took half the time of an option input).
// Sanitizer and libFuzzer reports do not use these streams.
const bool streamsSilenced = [] {
    if (std::getenv("OVRA_FUZZ_VERBOSE")) return false;
    static NullBuffer sink;
    for (std::ostream* os : {&std::cout, &std::cerr, &std::clog}) {
        os->rdbuf(&sink);
        os->tie(nullptr);
        os->unsetf(std::ios::unitbuf);
    }
    std::cerr.setstate(std::ios::badbit);
    std::clog.setstate(std::ios::badbit);
    return true;
}();

// A memory file system when there is one: every input is written as a file, and a disk file
// system that flushes replaced files would slow the harnesses a hundredfold.
std::string scratchParent() {
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::string makeScratch() {
    std::string pattern = scratchParent() + "/ovra-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        std::perror("mkdtemp");
        std::abort();
    }
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removeAtExit, ec);
    });
    return pattern;
}

void writeAll(const std::string& path, const void* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

const std::string& scratchDir() {
    static const std::string dir = makeScratch();
    return dir;
}

std::string writeInput(const uint8_t* data, size_t size, const std::string& suffix) {
    const std::string path = scratchDir() + "/input" + suffix;
    writeAll(path, data, size);
    return path;
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
    const std::string path = scratchDir() + "/" + name;
    writeAll(path, bytes.data(), bytes.size());
    return path;
}

namespace detail {

void beginModelCode() {
    inModelCode = true;
}

void endModelCode() {
    inModelCode = false;
}

}  // namespace detail

}  // namespace fuzz

// The model code's exit, in the fuzzing build.
extern "C" __attribute__((noreturn)) void ovra_fuzz_exit(int status) {
    std::fflush(stdout);
    if (fuzz::inModelCode) throw fuzz::OrderlyExit{status};
    std::exit(status);
}
