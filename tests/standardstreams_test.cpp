// Tests of src/app/ravelo/standardstreams.h: the programs started with standard input, output or
// error closed write the same files as with all three open (no message lands in a file).

#include "standardstreams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::readFile;
using testutil::TempDir;

// Runs program with args, the standard streams numbered in `closed` closed and the others on
// /dev/null; returns the exit status (128 + signal when killed).
int runWithClosed(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<int>& closed) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
    testutil::writeFile(dir.file("list.txt"), testutil::dataPath("chelsea_crop_48x40.png") +
                                                  "\n" + testutil::dataPath("chelsea_48x36.png") +
                                                  "\n");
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
        {"trevane", {"-v", "6", "-p", dir.file("in.desc"), "-f", "SVMLight", "train.txt"},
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
