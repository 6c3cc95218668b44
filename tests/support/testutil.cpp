#include "testutil.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ovra/exception.h"

namespace testutil {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovra-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string TempDir::file(const std::string& name) const {
    return dir + "/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& workdir) {
    return runAs(program, program, args, workdir);
}

RunResult runAs(const std::string& program, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& workdir) {
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) throw std::runtime_error("waitpid failed");
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    int fo = ::open(outPath.c_str(), O_RDONLY), fe = ::open(errPath.c_str(), O_RDONLY);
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
        std::cout.rdbuf(old);
        throw;
    }
    std::cout.rdbuf(old);
    return out.str();
}

std::string programPath(const std::string& name) {
    return std::string(OVRA_BINARY_DIR) + "/" + name;
}
std::string dataPath(const std::string& name) {
    return std::string(OVRA_TEST_DATA) + "/" + name;
}
std::string sourcePath(const std::string& relative) {
    return std::string(OVRA_SOURCE_DIR) + "/" + relative;
}

bool capAddressSpace(unsigned long long bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    (void)bytes;
    return false;
#endif
#endif
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace testutil
