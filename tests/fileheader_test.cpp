// Tests of ovra/fileheader.h: the tagged header that opens a binary file and each of its blocks.

#include "ovra/fileheader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ovra/exception.h"
#include "testutil.h"

using ovra::BiIStream;
using ovra::BiOStream;
using ovra::FileHeader;

namespace {

// The inner block ends the output stream's life before the file is read back, so the bytes
// returned are the ones that stream left in the file.
std::string saved(const FileHeader& h, const std::string& path) {
    {
        BiOStream out(path.c_str(), std::ios_base::binary, 512);
        h.bsave(out);
        EXPECT_TRUE(out.good());
    }
    return testutil::readFile(path);
}

// Starting from an empty tag and version 0 means any tag or version seen afterwards must have come
// from the file.
FileHeader loaded(const std::string& path) {
    BiIStream in(path.c_str(), std::ios_base::binary, 512);
    FileHeader h("", 0);
    in >> h;
    return h;
}

}  // namespace

// Each header takes 12 bytes: the tag in 8 bytes, zero-padded, then the version in 4 bytes with
// the low byte first (100 gives 0x64,0,0,0; -1 gives four 0xFF). A tag longer than 8 is cut, so
// "ABCDEFGHIJ" reads back as "ABCDEFGH". All five bytes of "ab\0cd" are written, but the zero ends
// the tag that is read back, giving "ab".
TEST(FileHeader, BinaryFormAndRoundTrip) {
    struct Case {
        std::string tag;
        int version;
        std::string bytes;
        std::string readBack;
    };
    const Case cases[] = {
        {"RawDesc", 100, std::string("RawDesc\0\x64\0\0\0", 12), "RawDesc"},
        {"POHist", 96, std::string("POHist\0\0\x60\0\0\0", 12), "POHist"},
        {"ABCDEFGH", 1, std::string("ABCDEFGH\x01\0\0\0", 12), "ABCDEFGH"},
        {"ABCDEFGHIJ", -1, std::string("ABCDEFGH\xFF\xFF\xFF\xFF", 12), "ABCDEFGH"},
        {"", 0, std::string(12, '\0'), ""},
        {std::string("ab\0cd", 5), 2, std::string("ab\0cd\0\0\0\x02\0\0\0", 12), "ab"},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readBack);
        // Every case writes to the same name, so each save replaces the previous case's file.
        const std::string f = dir.file("h.bin");
        EXPECT_EQ(saved(FileHeader(c.tag, c.version), f), c.bytes);
        FileHeader h = loaded(f);
        EXPECT_EQ(h.tag(), c.readBack);
        EXPECT_EQ(h.version(), c.version);
    }
}

// identify matches on the 8 stored characters, and case matters: "ABCDEFGHzzzz" matches the cut
// tag, while the shorter "RawDes" and "ABCDEFG" do not.
TEST(FileHeader, IdentifyComparesTheStoredEightCharacters) {
    testutil::TempDir dir;
    const std::string f = dir.file("h.bin");
    saved(FileHeader("RawDesc", 100), f);
    FileHeader raw = loaded(f);
    EXPECT_TRUE(raw.identify("RawDesc"));
    EXPECT_FALSE(raw.identify("rawdesc"));
    EXPECT_FALSE(raw.identify("RawDes"));
    saved(FileHeader("ABCDEFGHIJ", 1), f);
    FileHeader longTag = loaded(f);
    EXPECT_TRUE(longTag.identify("ABCDEFGHIJ"));
    EXPECT_TRUE(longTag.identify("ABCDEFGHzzzz"));
    EXPECT_FALSE(longTag.identify("ABCDEFG"));
}

// The 10-byte file holds the whole tag but only 2 of the 4 version bytes. The 5-byte file cannot
// even hold the tag. Each gets its own message, while verify on the short stream returns false
// instead of throwing.
TEST(FileHeader, TruncatedFilesThrowTheirMessages) {
    testutil::TempDir dir;
    const std::string ten = dir.file("ten.bin"), five = dir.file("five.bin");
    testutil::writeFile(ten, std::string("RawDesc\0\x64\0", 10));
    testutil::writeFile(five, "RawDe");
    try {
        loaded(ten);
        FAIL() << "no throw";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Corrupted file format. Unable to fully read file version "
                     "number\t[ in FileHeader::bload ]");
    }
    try {
        loaded(five);
        FAIL() << "no throw";
    } catch (const ovra::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Exception: Unable to fully read file identifier tag.\t[ in "
                     "FileHeader::bload ]");
    }
    BiIStream in(five.c_str(), std::ios_base::binary, 512);
    EXPECT_FALSE(FileHeader("RawDe", 0).verify(in));
}

// Only the tag is compared: a header with version 0 or 1 still verifies against version 100, but a
// different tag fails.
TEST(FileHeader, VerifyReadsOnlyTheTag) {
    testutil::TempDir dir;
    const std::string f = dir.file("h.bin");
    saved(FileHeader("RawDesc", 100), f);
    EXPECT_TRUE(FileHeader("RawDesc", 0).verify(f));
    EXPECT_FALSE(FileHeader("WinDesc", 100).verify(f));
    BiIStream in(f.c_str(), std::ios_base::binary, 512);
    EXPECT_TRUE(FileHeader("RawDesc", 1).verify(in));
    // The stream stops just after the 8 tag bytes, leaving the 4 version bytes unread.
    EXPECT_EQ(in.tellg(), 8);
    const FileHeader h("RawDesc", 1);
    EXPECT_EQ(h.readtag(in), "d");  // the version's first byte, then the end of the file
    // Only 4 of the 8 bytes readtag asks for remain, so the stream fails; the header's own tag is
    // left unchanged.
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(h.tag(), "RawDesc");
}

// A file that cannot be opened throws instead of returning false, and the message carries the full
// name.
TEST(FileHeader, VerifyOfMissingFileThrowsWithName) {
    testutil::TempDir dir;
    const std::string missing = dir.file("missing.bin");
    try {
        FileHeader("RawDesc", 100).verify(missing);
        FAIL() << "no throw";
    } catch (const ovra::Exception& e) {
        EXPECT_EQ(e.where(), "FileHeader::verify");
        EXPECT_EQ(e.message(),
                  "File open failed. Unable to verify identity tag for file : " + missing);
    }
}

// The tag is right-aligned in 8 columns and the version in 7, so "RawDesc" gets one leading space
// and 100 gets four. The 9-character tag and the 7-digit version fill their columns with no
// padding.
TEST(FileHeader, TextForm) {
    std::ostringstream os;
    os << FileHeader("RawDesc", 100) << FileHeader("LongerTag", 1234567);
    EXPECT_EQ(os.str(),
              "Fileheader tag:  RawDesc, version:    100\n"
              "Fileheader tag: LongerTag, version: 1234567\n");
}
