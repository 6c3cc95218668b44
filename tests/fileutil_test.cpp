// Tests of ovra/fileutil.h: file names and folder listings (dirlist, extensions, base names).

#include "ovra/fileutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <string>

#include "testutil.h"

using testutil::TempDir;
using testutil::writeFile;

// Each case gives a path, a mark and the expected name. The name starts after the last '/'. A
// backslash splits the path only when there is no '/', so "x/C:\images\a.jpg" keeps "C:\images\a".
// The mark is matched as a whole string, and the last match is cut off: "archive.tar.gz" loses
// ".gz" with ".", and ".tar.gz" with ".tar.gz". A mark at the start of the name leaves ""
// (".hidden"). A mark that is absent, or empty, leaves the name whole.
TEST(Basename, StripsDirectoryAndExtension) {
    struct Case {
        const char* path;
        const char* mark;
        const char* expected;
    };
    const Case cases[] = {
        {"dir/photo.png", ".", "photo"},
        {"photo.png", ".", "photo"},
        {"photo", ".", "photo"},
        {"dir.old/photo", ".", "photo"},
        {"archive.tar.gz", ".", "archive.tar"},
        {"dir/.hidden", ".", ""},
        {"dir/", ".", ""},
        {"C:\\images\\a.jpg", ".", "a"},
        {"x/C:\\images\\a.jpg", ".", "C:\\images\\a"},
        {"archive.tar.gz", ".tar.gz", "archive"},
        {"archive.tar.gz", ".zip", "archive.tar.gz"},
        {"a/b.c/d.e", "", "d.e"},
    };
    for (const Case& c : cases) {
        // Streaming the path and the mark labels which case failed.
        EXPECT_EQ(ovra::basename(c.path, c.mark), c.expected) << c.path << " / " << c.mark;
    }
}

// With no mark in the file name, the whole path comes back, not "" ("photo", "dir.old/photo"). A
// mark at the end gives "" ("photo.").
TEST(Extension, ReturnsTextAfterTheLastMarkOfTheFileName) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"dir/photo.png", "png"},
        {"photo.", ""},
        {".profile", "profile"},
        {"photo", "photo"},
        {"dir.old/photo", "dir.old/photo"},
        {"a/b.tar.gz", "gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(ovra::extension(c.path, '.'), c.expected) << c.path;
}

// The pair holds where the name starts and where the mark is in the whole string. For
// "dir/photo.png", the '/' is at 3, so the name starts at 4, and the '.' is at 9. For
// "dir.old/photo", the name starts at 8, and the '.' at 3 lies before it, so the second value is
// npos.
TEST(BasenameLoc, GivesStartAndMarkPositions) {
    auto loc = ovra::basename_loc("dir/photo.png", ".");
    EXPECT_EQ(loc.first, 4u);
    EXPECT_EQ(loc.second, 9u);
    loc = ovra::basename_loc("dir.old/photo", ".");
    EXPECT_EQ(loc.first, 8u);
    EXPECT_EQ(loc.second, std::string::npos);
}

// Each test gets its own TempDir. touch writes one byte, because only a file's existence matters
// to dirlist.
class DirlistTest : public ::testing::Test {
protected:
    TempDir tmp;
    void touch(const std::string& name) { writeFile(tmp.file(name), "x"); }
};

// With no directory and no list name, dirlist tries to open the empty name as a list. The message
// then shows nothing between "file: " and the tab.
TEST_F(DirlistTest, EmptyPathAndListNameThrows) {
    std::list<std::string> out;
    try {
        ovra::dirlist(out, "", "", "");
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(), "Exception: Unable to open file: \t[ in dirlist ]");
    }
    EXPECT_TRUE(out.empty());
}

TEST_F(DirlistTest, ListFileKeepsOrderFilterAndWarnsAboutMissingNames) {
    touch("b.png");
    touch("a.txt");
    touch("c.png");
    const std::string b = tmp.file("b.png"), a = tmp.file("a.txt"), c = tmp.file("c.png");
    const std::string missing = tmp.file("gone.png");
    // mixed separators, and a last name with no line end after it
    writeFile(tmp.file("list"), b + " \t" + a + "\n\n" + missing + "\t" + c);

    // out starts non-empty to show that dirlist appends and keeps what was there.
    std::list<std::string> out{"already"};
    testing::internal::CaptureStderr();
    // The return value counts only the names added (2), not the list's size (3). A name that
    // passes the filter but does not exist is warned about on stderr and skipped, not thrown.
    const int n = ovra::dirlist(out, tmp.file("list"), ".png", "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out, (std::list<std::string>{"already", b, c}));
    EXPECT_EQ(err,
              "WARNING:: In function dirlist(), looking for file with extension .png. No such "
              "file or directory: " +
                  missing + "\n");

    // no filter: a.txt counts too; a second call appends behind the first
    testing::internal::CaptureStderr();
    // Without a filter a.txt counts, giving 3. gone.png still warns, so stderr is captured and
    // dropped.
    EXPECT_EQ(ovra::dirlist(out, tmp.file("list"), "", ""), 3);
    testing::internal::GetCapturedStderr();
    // 3 names from before plus 3 added.
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out.back(), c);
}

// z.png is a directory and is skipped even though its name passes the filter. The match is
// case-sensitive, so w.PNG fails ".png".
TEST_F(DirlistTest, DirectoryScanSkipsSubdirectoriesAndFiltersCaseSensitively) {
    touch("x.png");
    touch("y.jpg");
    touch("w.PNG");
    std::filesystem::create_directory(tmp.file("z.png"));
    std::list<std::string> out;
    EXPECT_EQ(ovra::dirlist(out, tmp.path(), ".png", ""), 1);
    EXPECT_EQ(out, std::list<std::string>{tmp.file("x.png")});

    out.clear();
    EXPECT_EQ(ovra::dirlist(out, tmp.path(), "", ""), 3);
    // Scan order is not fixed, so the names are sorted before comparing.
    std::vector<std::string> sorted(out.begin(), out.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{tmp.file("w.PNG"), tmp.file("x.png"), tmp.file("y.jpg")}));
}

// With a directory, each name in the list is joined as path + "/" + name and then checked like any
// other.
TEST_F(DirlistTest, DirectoryWithListNameJoinsNames) {
    touch("x.png");
    writeFile(tmp.file("names.txt"), "x.png\nnope.png\n");
    std::list<std::string> out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ovra::dirlist(out, tmp.path(), ".png", tmp.file("names.txt")), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, std::list<std::string>{tmp.path() + "/x.png"});
    EXPECT_NE(err.find("No such file or directory: " + tmp.path() + "/nope.png"),
              std::string::npos);
}

TEST_F(DirlistTest, MissingListFileNamesItInTheError) {
    // A list file named beside a directory is opened by that name.
    std::list<std::string> out;
    try {
        ovra::dirlist(out, tmp.path(), "", tmp.file("absent.lst"));
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to open file: " + tmp.file("absent.lst") + "\t[ in dirlist ]");
    }
    EXPECT_TRUE(out.empty());
}

// A list that opens but cannot be read (here a directory named as the list: its reads fail)
// is an error, not a list of no names.
TEST_F(DirlistTest, ListFileThatFailsToReadIsAnError) {
    std::list<std::string> out;
    try {
        ovra::dirlist(out, tmp.path(), "", tmp.path());
        FAIL() << "no exception";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exception: Unable to read file: " + tmp.path() + "\t[ in dirlist ]");
    }
    EXPECT_TRUE(out.empty());
}

// A path that names nothing, and an entry of the scanned directory that leads nowhere, end the
// listing with the file-system library's error naming them; a filter that the entry would fail
// does not spare it, since the directory test comes first.
TEST_F(DirlistTest, PathsThatLeadNowhereRaiseTheFileSystemError) {
    // dirlink.png leads to a directory and is skipped. filelink.png leads to a file and counts, so
    // the result is x.png plus filelink.png, which is 2.
    touch("x.png");
    std::filesystem::create_directory(tmp.file("sub"));
    std::filesystem::create_symlink(tmp.file("sub"), tmp.file("dirlink.png"));
    std::filesystem::create_symlink(tmp.file("x.png"), tmp.file("filelink.png"));
    std::list<std::string> out;
    EXPECT_EQ(ovra::dirlist(out, tmp.path(), ".png", ""), 2);  // links followed, to a file only

    std::filesystem::create_symlink(tmp.file("gone"), tmp.file("broken.png"));
    struct Case {
        std::string path, ext, named;
    };
    // A broken link raises whatever the filter, even ".jpg". So does a path that names nothing, or
    // the broken link given as the path itself.
    for (const Case& c : {Case{tmp.path(), ".png", tmp.file("broken.png")},
                          Case{tmp.path(), ".jpg", tmp.file("broken.png")},
                          Case{tmp.path(), "", tmp.file("broken.png")},
                          Case{tmp.file("absent.lst"), "", tmp.file("absent.lst")},
                          Case{tmp.file("broken.png"), "", tmp.file("broken.png")}}) {
        std::list<std::string> names;
        try {
            ovra::dirlist(names, c.path, c.ext, "");
            ADD_FAILURE() << c.path << " " << c.ext;
        } catch (const boost::filesystem::filesystem_error& e) {
            // rfind with position 0 checks that the message starts with the is_directory prefix.
            EXPECT_EQ(std::string(e.what()).rfind("boost::filesystem::is_directory: ", 0), 0u)
                << e.what();
            EXPECT_EQ(e.path1().string(), c.named);
            EXPECT_EQ(e.code(), boost::system::errc::no_such_file_or_directory);
        }
        // (Entries met before the broken link stay appended.)
        EXPECT_LE(names.size(), 2u);
    }
}
