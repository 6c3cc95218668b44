// Tests of src/app/ravelo/standardstreams.h: the programs started with standard input, output or
// error closed write the same files as with all three open (no message lands in a file), and a
// run whose messages cannot be written to standard output fails.

#include "standardstreams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::readFile;
using testutil::TempDir;

// The argument vector of program run with args, for execv: pointers into program and args,
// which must outlive it, ending with a null pointer.
std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs program with args, the standard streams numbered in `closed` closed and the others on
// /dev/null; returns the exit status (128 + signal when killed).
int runWithClosed(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<int>& closed) {
    std::vector<char*> argv = argumentVector(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(127);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        for (int fd : closed) ::close(fd);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where a run's standard output goes in runWithBrokenOutput.
enum class BrokenOutput {
    FullDevice,  // /dev/full: every write fails with "No space left on device"
    ClosedPipe,  // a pipe whose reader is gone, SIGPIPE ignored: every write fails
};

// Runs program with args in workdir, standard input from /dev/null, standard output broken as
// `how` says and standard error into errFile; returns the exit status (128 + signal when killed).
int runWithBrokenOutput(const std::string& program, const std::vector<std::string>& args,
                        const std::string& workdir, BrokenOutput how, const std::string& errFile) {
    std::vector<char*> argv = argumentVector(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::chdir(workdir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0) ::_exit(127);
        int out = -1;
        if (how == BrokenOutput::FullDevice) {
            out = ::open("/dev/full", O_WRONLY);
        } else {
            int ends[2];
            if (::pipe(ends) != 0) ::_exit(127);
            ::close(ends[0]);
            out = ends[1];
            ::signal(SIGPIPE, SIG_IGN);  // kept across exec
        }
        if (out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ProgramRun {
    const char* program;
    std::vector<std::string> options;  // before the inputs and output
    std::vector<std::string> outputs;  // the files it writes, in the folder of the run
};

}  // namespace

TEST(StandardStreams, ClosedOnesLeaveEveryOutputFileAsWithAllOpen) {
    // Each run prints on standard output (-v) and sondrel's also warns on standard error (the
    // second image is smaller than the window) while its output files are open.
    TempDir dir;
    testutil::writeFile(dir.file("list.txt"), testutil::dataPath("chelsea_crop_48x40.png") + "\n" +
                                                  testutil::dataPath("chelsea_48x36.png") + "\n");
    ASSERT_EQ(testutil::run(testutil::programPath("sondrel"),
                            {"-W", "40,40", "-C", "4", dir.file("list.txt"), dir.file("in.desc")})
                  .status,
              0);
    const std::vector<ProgramRun> runs = {
        {"pelmora",
         {"-v", "1", "--outhist", "hist.txt", "--testlocs", "locs.txt",
          testutil::sourcePath("data/demo/basketball_template.model"),
          testutil::dataPath("chelsea_226x150.png"), "det.txt"},
         {"det.txt", "hist.txt", "locs.txt"}},
        {"sondrel",
         {"-v", "3", "-W", "40,40", "-C", "4", "--testlocs", "locs.txt", dir.file("list.txt"),
          "out.desc"},
         {"out.desc", "locs.txt"}},
        {"trevane",
         {"-v", "6", "-p", dir.file("in.desc"), "-f", "SVMLight", "train.txt"},
         {"train.txt"}},
    };
    for (const ProgramRun& run : runs) {
        TempDir open;
        const testutil::RunResult all =
            testutil::run(testutil::programPath(run.program), run.options, open.path());
        ASSERT_EQ(all.status, 0) << run.program << ": " << all.err;
        ASSERT_FALSE(all.out.empty()) << run.program;
        for (const std::vector<int>& closed :
             std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
            TempDir shut;
            std::vector<std::string> args = run.options;
            for (std::string& a : args)
                for (const std::string& o : run.outputs)
                    if (a == o) a = shut.file(o);
            std::string which;
            for (int fd : closed) which += " " + std::to_string(fd);
            EXPECT_EQ(runWithClosed(testutil::programPath(run.program), args, closed), 0)
                << run.program << ", closed" << which;
            for (const std::string& o : run.outputs)
                EXPECT_EQ(readFile(shut.file(o)), readFile(open.file(o)))
                    << run.program << ", closed" << which << ": " << o;
        }
    }
}

TEST(StandardStreams, UnwritableStandardOutputFailsARunThatPrints) {
    // Messages that cannot be written are lost: the run must not end with status 0, but its
    // output files are still written in full. A run that prints nothing is not affected.
    TempDir dir;
    ASSERT_EQ(testutil::run(testutil::programPath("sondrel"),
                            {"-W", "40,40", "-C", "4", testutil::dataPath("chelsea_crop_48x40.png"),
                             dir.file("in.desc")})
                  .status,
              0);
    const std::string model = testutil::sourcePath("data/demo/basketball_template.model");
    const std::string photo = testutil::dataPath("chelsea_226x150.png");
    struct Case {
        ProgramRun run;
        bool prints;
    };
    const std::vector<Case> cases = {
        {{"pelmora",
          {"-v", "1", "--outhist", "hist.txt", model, photo, "det.txt"},
          {"det.txt", "hist.txt"}},
         true},
        {{"pelmora", {"--outhist", "hist.txt", model, photo, "det.txt"}, {"det.txt", "hist.txt"}},
         false},
        {{"sondrel", {"-v", "3", "-W", "40,40", "-C", "4", photo, "out.desc"}, {"out.desc"}}, true},
        {{"trevane", {"-p", dir.file("in.desc"), "train.bin"}, {"train.bin"}}, true},
        {{"trevane",
          {"-v", "6", "-p", dir.file("in.desc"), "-f", "SVMLight", "train.txt"},
          {"train.txt"}},
         true},
    };
    for (const Case& c : cases) {
        TempDir open;
        const testutil::RunResult all =
            testutil::run(testutil::programPath(c.run.program), c.run.options, open.path());
        ASSERT_EQ(all.status, 0) << c.run.program << ": " << all.err;
        ASSERT_EQ(all.out.empty(), !c.prints) << c.run.program;
        for (BrokenOutput how : {BrokenOutput::FullDevice, BrokenOutput::ClosedPipe}) {
            TempDir broken;
            const std::string what =
                std::string(c.run.program) + " " + c.run.options[0] +
                (how == BrokenOutput::FullDevice ? ", full device" : ", closed pipe");
            const int status =
                runWithBrokenOutput(testutil::programPath(c.run.program), c.run.options,
                                    broken.path(), how, dir.file("err.txt"));
            const std::string err = readFile(dir.file("err.txt"));
            if (c.prints) {
                EXPECT_EQ(status, 1) << what;
                EXPECT_EQ(err, "Caught Exception: Unable to write standard output\t[ in main() ]\n")
                    << what;
            } else {
                EXPECT_EQ(status, 0) << what;
                EXPECT_EQ(err, "") << what;
            }
            for (const std::string& o : c.run.outputs)
                EXPECT_EQ(readFile(broken.file(o)), readFile(open.file(o))) << what << ": " << o;
        }
    }
}
