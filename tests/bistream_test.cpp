// Tests of ovra/bistream.h: binary file streams.

#include "ovra/bistream.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using ovra::BiIStream;
using ovra::BiOStream;

// Each scalar goes to the file as exactly its own size in bytes, with no separators: 4 for the
// float, 4 for each int, 1 for the unsigned char and 8 for the double, so 21 bytes in all.
TEST(BiOStream, ScalarsAreRawHostOrderBytes) {
    testutil::TempDir dir;
    const std::string f = dir.file("s.bin");
    {
        // The third argument is the stream's buffer size, 512 here; the string tests below use 8
        // to show how it limits a word.
        BiOStream out(f.c_str(), std::ios_base::binary, 512);
        ASSERT_TRUE(out.good());
        out << 1.0f << -1 << 100 << static_cast<unsigned char>(0xAB) << 2.0;
        EXPECT_TRUE(out.good());
    }
    // The length is passed explicitly because the literal holds NUL bytes; the C-string
    // constructor would stop at the first one.
    const std::string expect(
        "\x00\x00\x80\x3F"
        "\xFF\xFF\xFF\xFF"
        "\x64\x00\x00\x00"
        "\xAB"
        "\x00\x00\x00\x00\x00\x00\x00\x40",
        21);
    EXPECT_EQ(testutil::readFile(f), expect);

    BiIStream in(f.c_str(), std::ios_base::binary, 512);
    ASSERT_TRUE(in.good());
    float a = 0;
    int b = 0, c = 0;
    unsigned char d = 0;
    double e = 0;
    in >> a >> b >> c >> d >> e;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 100);
    EXPECT_EQ(d, 0xAB);
    EXPECT_EQ(e, 2.0);
    // All 21 bytes are consumed and the stream is still good, so no read went past the end.
    EXPECT_EQ(in.tellg(), 21);
}

// Only 2 bytes exist, and an int needs 4.
TEST(BiIStream, ShortReadSetsEofAndFailAndStopsLaterReads) {
    testutil::TempDir dir;
    const std::string f = dir.file("short.bin");
    testutil::writeFile(f, std::string("\x01\x02", 2));
    BiIStream in(f.c_str(), std::ios_base::binary, 512);
    int v = 0;
    in >> v;
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
    // A failed stream reports -1 for its position, as the standard streams do.
    EXPECT_EQ(in.tellg(), -1);
    char ch = 'z';
    // get on a failed stream stores nothing, so ch keeps its 'z'.
    in.get(ch);
    EXPECT_EQ(ch, 'z');
}

TEST(BiIStream, NoWordAtNulSetsFailAndBlocksScalarReads) {
    testutil::TempDir dir;
    const std::string f = dir.file("word.bin");
    // The file holds "abc", the byte 0x07 and three NULs; the length 7 keeps the NULs in the
    // string.
    testutil::writeFile(f, std::string("abc\x07\x00\x00\x00", 7));
    BiIStream in(f.c_str(), std::ios_base::binary, 512);
    std::string w;
    in >> w;
    EXPECT_EQ(w, "abc\x07");  // 0x07 is not whitespace; the NUL ends the word
    in >> w;
    // The read is positioned at a NUL, so no word is found: failbit is set and the target string
    // is emptied.
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(w, "");
    unsigned char b = 9;
    in >> b;
    EXPECT_EQ(b, 9);
    in.clear();
    in >> b;
    EXPECT_EQ(b, 0);
}

TEST(BiIStream, MissingFileFailsWithoutThrowing) {
    testutil::TempDir dir;
    BiIStream in(dir.file("nope").c_str(), std::ios_base::binary, 512);
    EXPECT_TRUE(in.fail());
    int v = 7;
    in >> v;
    EXPECT_EQ(v, 7);
    EXPECT_EQ(in.tellg(), -1);
    // The parent folders do not exist, so opening for writing fails.
    BiOStream out((dir.file("no/such/dir/x")).c_str(), std::ios_base::binary, 512);
    EXPECT_TRUE(out.fail());
    // Writing to a stream that failed to open raises badbit as well.
    out << 1;
    EXPECT_TRUE(out.bad());
}

// A name that opens but cannot be read (a directory) fails every read through the stream state;
// the string extraction, which reads the file buffer itself, throws nothing either.
TEST(BiIStream, UnreadableFileFailsEveryReadWithoutThrowing) {
    testutil::TempDir dir;
    // The scratch folder itself is opened as the file: it opens, but reading from it fails.
    BiIStream in(dir.path().c_str(), std::ios_base::binary, 512);
    std::string s = "old";
    EXPECT_NO_THROW(in >> s);
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(in.bad());
    EXPECT_TRUE(in.fail());
    int v = 7;
    EXPECT_NO_THROW(in >> v);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.tellg(), -1);
}

TEST(BiIStream, StringExtractionReadsOneWord) {
    testutil::TempDir dir;
    const std::string f = dir.file("words.txt");
    // The two leading blanks are skipped, so "abc" ends at offset 5 (2 blanks plus 3 letters).
    testutil::writeFile(f, "  abc def");
    BiIStream in(f.c_str(), std::ios_base::binary, 512);
    std::string w;
    in >> w;
    EXPECT_EQ(w, "abc");
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), 5);  // at the blank after the word
    char ch = 0;
    in.get(ch);
    EXPECT_EQ(ch, ' ');
    in >> w;  // word ends at the end of the file: eof alone
    EXPECT_EQ(w, "def");
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    in >> w;  // state reset first, then no word
    EXPECT_EQ(w, "");
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(in.eof());
}

TEST(BiIStream, StringExtractionStopsAtNulAndAfterBufferSizeMinusOne) {
    testutil::TempDir dir;
    const std::string f = dir.file("long.txt");
    testutil::writeFile(f, std::string("ab\0cd", 5) + " " + std::string(20, 'x'));
    // With a buffer of 8, a word is read in pieces of at most 7 characters.
    BiIStream in(f.c_str(), std::ios_base::binary, 8);
    std::string w;
    in >> w;
    EXPECT_EQ(w, "ab");
    char ch = 'q';
    // The NUL that ended "ab" is left unread, so get returns it.
    in.get(ch);
    EXPECT_EQ(ch, '\0');
    in >> w;
    EXPECT_EQ(w, "cd");
    // A word longer than the buffer comes back in pieces of at most 7 characters.
    std::string all;
    // The 20 x's come back in three reads, for example 7 + 7 + 6.
    for (int i = 0; i < 3; ++i) {
        in >> w;
        EXPECT_LE(w.size(), 7u);
        all += w;
    }
    EXPECT_EQ(all, std::string(20, 'x'));
}

TEST(BiOStream, SeekpOverwritesAndIsIgnoredWhenFailed) {
    testutil::TempDir dir;
    const std::string f = dir.file("seek.bin");
    {
        BiOStream out(f.c_str(), std::ios_base::binary, 512);
        // Three ints make 12 bytes.
        out << 0 << 5 << 6;
        EXPECT_EQ(static_cast<long>(out.tellp()), 12);
        // Seeking to 4 and writing replaces the second int; the position is then 8.
        out.seekp(4) << 9;
        EXPECT_TRUE(out.good());
        EXPECT_EQ(static_cast<long>(out.tellp()), 8);
        out.setstate(std::ios_base::failbit);
        // This seek is ignored because failbit is set, so after clear the position is still 8.
        out.seekp(0);
        out.clear();
        EXPECT_EQ(static_cast<long>(out.tellp()), 8);
    }
    // The file keeps 12 bytes: the first and third ints as written, the second replaced by 9.
    EXPECT_EQ(testutil::readFile(f), std::string("\0\0\0\0\x09\0\0\0\x06\0\0\0", 12));
}
