// Tests of ovra/imageio.h: reading image files into colour images and saving images.

#include "ovra/imageio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ovra/compactimage.h"
#include "ovra/exception.h"
#include "ovra/imageload.h"
#include "ovra/rescale.h"
#include "testutil.h"

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>

namespace {

using ovra::Color;
using ovra::ColorImage;
using ovra::ImageIO;
using ovra::IntColor;
using ovra::IntColorImage;

// Every call must leave no Imlib2 image current.
void expectNoCurrentImage() {
    EXPECT_EQ(imlib_context_get_image(), nullptr);
}

IntColorImage smallImage() {
    IntColorImage image(3, 2);
    image(0, 0) = IntColor(0, 1, 2);
    image(1, 0) = IntColor(255, 128, 7);
    image(2, 0) = IntColor(10, 20, 30);
    image(0, 1) = IntColor(300, -1, 256);  // low eight bits: 44, 255, 0
    image(1, 1) = IntColor(200, 100, 50);
    image(2, 1) = IntColor(9, 99, 199);
    return image;
}

TEST(ImageIO, WritesAndReadsBackPng) {
    testutil::TempDir dir;
    const std::string file = dir.file("small.png");
    ImageIO::write(file, smallImage());
    expectNoCurrentImage();

    IntColorImage ints;
    ImageIO::read(file, ints);
    expectNoCurrentImage();
    ASSERT_EQ(ints.extent(0), 3);
    ASSERT_EQ(ints.extent(1), 2);
    EXPECT_EQ(ints.lbound(0), 0);
    EXPECT_EQ(ints.lbound(1), 0);
    EXPECT_EQ(&ints(0, 1) - &ints(0, 0), 1);  // y varies fastest
    const int expected[6][3] = {{0, 1, 2},    {255, 128, 7},  {10, 20, 30},
                                {44, 255, 0}, {200, 100, 50}, {9, 99, 199}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(ints(x, y)[c], expected[y * 3 + x][c]) << x << "," << y << "," << c;

    ColorImage floats;
    ImageIO::read(file, floats);
    ASSERT_EQ(floats.extent(0), 3);
    EXPECT_EQ(floats(2, 1)[0], 9.0f);
    EXPECT_EQ(floats(2, 1)[2], 199.0f);

    EXPECT_EQ(ImageIO::imageFormat(file), "png");
    const blitz::TinyVector<int, 2> size = ImageIO::size(file);
    EXPECT_EQ(size[0], 3);
    EXPECT_EQ(size[1], 2);
    expectNoCurrentImage();
}

void put(std::string& s, std::uint32_t v, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (little ? 8 * i : 8 * (bytes - 1 - i))) & 255));
}

// An uncompressed grey TIFF of w x h pixels of `bits` bits, of sample format `format` (1:
// unsigned integers, 3: floating point), every byte 0x10.
std::string greyTiff(std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint32_t format) {
    const std::uint32_t bytes = w * h * bits / 8;
    // (tag, type, value); the pixels follow the directory of ten entries.
    const std::uint32_t entries[][3] = {
        {256, 4, w},   {257, 4, h}, {258, 3, bits}, {259, 3, 1},     {262, 3, 1},
        {273, 4, 134}, {277, 3, 1}, {278, 4, h},    {279, 4, bytes}, {339, 3, format}};
    std::string s("II*\0", 4);
    put(s, 8, 4, true);
    put(s, 10, 2, true);
    for (const auto& e : entries) {
        put(s, e[0], 2, true);
        put(s, e[1], 2, true);
        put(s, 1, 4, true);
        put(s, e[2], e[1] == 3 ? 2 : 4, true);
        if (e[1] == 3) put(s, 0, 2, true);
    }
    put(s, 0, 4, true);
    return s + std::string(bytes, '\x10');
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string s;
    put(s, static_cast<std::uint32_t>(data.size()), 4, false);
    s += type + data;
    put(s,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data() + 4),
                                         static_cast<uInt>(s.size() - 4))),
        4, false);
    return s;
}

// A palette PNG of 2 x 2 pixels without its palette: its header and data are whole (the
// inspection passes it) but the decoder refuses it.
std::string pngWithoutPalette() {
    std::string ihdr;
    put(ihdr, 2, 4, false);
    put(ihdr, 2, 4, false);
    ihdr += std::string("\x08\x03\x00\x00\x00", 5);
    const std::string raw(6, '\0');
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf n = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(n);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

TEST(ImageIO, UnreadableFilesThrowAndLeaveTheArray) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("notes.txt"), "not an image\n");
    // A PNG signature with the start of a header, and a real photograph cut off in the middle
    // of its pixel data.
    testutil::writeFile(dir.file("truncated.png"),
                        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    testutil::writeFile(
        dir.file("cut.png"),
        testutil::readFile(testutil::dataPath("chelsea_48x36.png")).substr(0, 2000));
    // A whole PGM of two-byte samples (the decoder refuses it without saying why).
    testutil::writeFile(dir.file("deep.pgm"), "P5\n2 1\n65535\n" + std::string(4, '\x7f'));
    // Whole files the decoder does not read: a side of 32768 pixels, floating-point samples
    // (both told by their header), integer samples of 32 bits and a palette image without its
    // palette (told by the decoder's error).
    testutil::writeFile(dir.file("wide.tif"), greyTiff(32768, 1, 8, 1));
    testutil::writeFile(dir.file("float.tif"), greyTiff(2, 1, 32, 3));
    testutil::writeFile(dir.file("int32.tif"), greyTiff(2, 1, 32, 1));
    testutil::writeFile(dir.file("nopalette.png"), pngWithoutPalette());
    // Whatever the reason, the message names the file alone.
    const struct Case {
        std::string name;
        std::string format;  // imageFormat
    } cases[] = {
        {dir.file("missing.png"), ""},      {dir.file("notes.txt"), ""},
        {dir.file("truncated.png"), ""},    {dir.file("cut.png"), "png"},
        {dir.file("deep.pgm"), "pnm"},      {dir.file("wide.tif"), "tiff"},
        {dir.file("float.tif"), "tiff"},    {dir.file("int32.tif"), "tiff"},
        {dir.file("nopalette.png"), "png"}, {dir.path(), ""},
    };
    const ImageIO::Spread onThreads = [](int parts, const std::function<void(int)>& part) {
        std::vector<std::thread> threads;
        for (int k = parts - 1; k >= 0; --k) threads.emplace_back([&part, k]() { part(k); });
        for (std::thread& t : threads) t.join();
    };
    for (const Case& c : cases) {
        const std::string& name = c.name;
        ColorImage image(2, 2);
        image = Color(1, 2, 3);
        const std::string expected =
            "Exception: Unable to read image: " + name + "\t[ in ImageOp::read ]";
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::read(name, image); }), expected);
        EXPECT_EQ(image.extent(0), 2);
        EXPECT_EQ(image(1, 1)[2], 3.0f);
        IntColorImage ints;
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::read(name, ints); }), expected);
        // The same with a PNG's data checked beside the decoding, each on a thread of its own.
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::read(name, image, onThreads); }),
                  expected);
        EXPECT_EQ(image.extent(0), 2);
        EXPECT_EQ(ImageIO::imageFormat(name), c.format);
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::size(name); }), expected);
        expectNoCurrentImage();
    }
}

TEST(ImageIO, ReadingWithTheByteCopyGivesTheSameFloatsAndTheirBytes) {
    // Sizes that fill whole blocks of 4 x 4 pixels, leave rows or columns over, or have none,
    // with components 0 and 255 among others; and two photographs. Each also read with its
    // conversion spread over threads, in parts run backwards (130 and 193 columns: parts of
    // whole blocks and a last part with columns over).
    testutil::TempDir dir;
    std::vector<std::string> files;
    const ImageIO::Spread spread = [](int parts, const std::function<void(int)>& part) {
        std::vector<std::thread> threads;
        for (int k = parts - 1; k >= 0; --k) threads.emplace_back([&part, k]() { part(k); });
        for (std::thread& t : threads) t.join();
    };
    for (const blitz::TinyVector<int, 2>& size :
         {blitz::TinyVector<int, 2>(1, 1), blitz::TinyVector<int, 2>(3, 2),
          blitz::TinyVector<int, 2>(4, 4), blitz::TinyVector<int, 2>(5, 7),
          blitz::TinyVector<int, 2>(9, 13), blitz::TinyVector<int, 2>(2, 17),
          blitz::TinyVector<int, 2>(130, 9), blitz::TinyVector<int, 2>(193, 6)}) {
        IntColorImage image(size);
        for (int x = 0; x < size[0]; ++x)
            for (int y = 0; y < size[1]; ++y)
                image(x, y) = IntColor((x * 37 + y * 11) % 256, (x + y) % 2 ? 255 : 0,
                                       (x * 101 + y * 53 + 7) % 256);
        files.push_back(dir.file("size" + std::to_string(files.size()) + ".png"));
        ImageIO::write(files.back(), image);
    }
    files.push_back(testutil::dataPath("chelsea_226x150.png"));
    files.push_back(testutil::dataPath("coffee_300x200.png"));
    for (const std::string& file : files) {
        IntColorImage ints;
        ImageIO::read(file, ints);
        ColorImage floats, withBytes, spreadFloats;
        ovra::CompactImage bytes, spreadBytes;
        ImageIO::read(file, floats);
        ImageIO::read(file, withBytes, bytes);
        ImageIO::read(file, spreadFloats, spreadBytes, spread);
        ColorImage onlyFloatsSpread;
        ImageIO::read(file, onlyFloatsSpread, spread);
        ASSERT_EQ(onlyFloatsSpread.extent(0), ints.extent(0)) << file;
        ASSERT_EQ(onlyFloatsSpread.extent(1), ints.extent(1)) << file;
        ovra::CompactImage onlyBytes, onlyBytesSpread;
        ImageIO::read(file, onlyBytes);
        ImageIO::read(file, onlyBytesSpread, spread);
        expectNoCurrentImage();
        for (const ovra::CompactImage* only : {&onlyBytes, &onlyBytesSpread}) {
            ASSERT_EQ(only->extent()[0], ints.extent(0)) << file;
            ASSERT_EQ(only->extent()[1], ints.extent(1)) << file;
            EXPECT_TRUE(
                std::equal(only->data(), only->data() + 3 * ints.numElements(), bytes.data()))
                << file;
        }
        ASSERT_EQ(spreadFloats.extent(0), ints.extent(0)) << file;
        ASSERT_EQ(spreadFloats.extent(1), ints.extent(1)) << file;
        ASSERT_EQ(spreadBytes.extent()[0], ints.extent(0)) << file;
        ASSERT_EQ(spreadBytes.extent()[1], ints.extent(1)) << file;
        ASSERT_EQ(withBytes.extent(0), ints.extent(0)) << file;
        ASSERT_EQ(withBytes.extent(1), ints.extent(1)) << file;
        ASSERT_EQ(bytes.extent()[0], ints.extent(0)) << file;
        ASSERT_EQ(bytes.extent()[1], ints.extent(1)) << file;
        int bad = 0;
        const std::uint8_t* b = bytes.data();
        const std::uint8_t* sb = spreadBytes.data();
        for (int x = 0; x < ints.extent(0); ++x)
            for (int y = 0; y < ints.extent(1); ++y)
                for (int c = 0; c < 3; ++c, ++b, ++sb) {
                    const float v = static_cast<float>(ints(x, y)[c]);
                    if (floats(x, y)[c] != v || withBytes(x, y)[c] != v || *b != ints(x, y)[c] ||
                        spreadFloats(x, y)[c] != v || *sb != ints(x, y)[c] ||
                        onlyFloatsSpread(x, y)[c] != v)
                        ++bad;
                }
        EXPECT_EQ(bad, 0) << file;
    }
    // A file that does not load leaves both as they were.
    ColorImage image(2, 2);
    image = Color(1, 2, 3);
    ovra::CompactImage bytes(image);
    EXPECT_THROW(ImageIO::read(dir.file("missing.png"), image, bytes), ovra::Exception);
    EXPECT_EQ(image(1, 1)[2], 3.0f);
    ASSERT_EQ(bytes.extent()[0], 2);
    EXPECT_EQ(bytes.data()[11], 3);
    expectNoCurrentImage();
    // So does a spread that fails (its exception comes through), and the decoded image is
    // released.
    const ImageIO::Spread failing = [](int, const std::function<void(int)>&) {
        throw std::runtime_error("no threads");
    };
    EXPECT_THROW(ImageIO::read(testutil::dataPath("coffee_300x200.png"), image, bytes, failing),
                 std::runtime_error);
    EXPECT_THROW(ImageIO::read(testutil::dataPath("coffee_300x200.png"), bytes, failing),
                 std::runtime_error);
    EXPECT_THROW(ImageIO::read(dir.file("missing.png"), bytes), ovra::Exception);
    EXPECT_EQ(image(1, 1)[2], 3.0f);
    EXPECT_EQ(bytes.data()[11], 3);
    expectNoCurrentImage();
}

TEST(ImageIO, WithoutACurrentImageTheHalfStepsThrow) {
    expectNoCurrentImage();
    EXPECT_THROW(ImageIO::read<float>(), ovra::Exception);
    EXPECT_EQ(testutil::exceptionWhat([] { ImageIO::save("/tmp/never-written.png"); }),
              "Exception: Unable to save file: /tmp/never-written.png\t[ in ImageOp::save ]");
}

TEST(ImageIO, TransparentPixelsKeepTheirColour) {
    testutil::TempDir dir;
    const std::string file = dir.file("alpha.png");
    ovra::allowAllImageLoaders();  // saved through the image library directly
    Imlib_Image im = imlib_create_image(2, 1);
    ASSERT_NE(im, nullptr);
    imlib_context_set_image(im);
    imlib_image_set_has_alpha(1);
    DATA32* data = imlib_image_get_data();
    data[0] = (0u << 24) | (200u << 16) | (100u << 8) | 50u;
    data[1] = (128u << 24) | (1u << 16) | (2u << 8) | 3u;
    imlib_image_put_back_data(data);
    imlib_image_set_format("png");
    imlib_save_image(file.c_str());
    imlib_free_image_and_decache();

    IntColorImage image;
    ImageIO::read(file, image);
    EXPECT_EQ(image(0, 0)[0], 200);
    EXPECT_EQ(image(0, 0)[1], 100);
    EXPECT_EQ(image(0, 0)[2], 50);
}

TEST(ImageIO, ReadingRebindsOnlyTheTarget) {
    testutil::TempDir dir;
    const std::string file = dir.file("small.png");
    ImageIO::write(file, smallImage());
    ColorImage target(4, 4);
    target = Color(5, 5, 5);
    ColorImage other(target);  // shares the storage
    ImageIO::read(file, target);
    EXPECT_EQ(target.extent(0), 3);
    EXPECT_EQ(other.extent(0), 4);
    EXPECT_EQ(other(3, 3)[0], 5.0f);
}

TEST(ImageIO, RewrittenFileIsReadAnew) {
    testutil::TempDir dir;
    const std::string file = dir.file("again.png");
    IntColorImage first(2, 2);
    first = IntColor(10, 10, 10);
    ImageIO::write(file, first);
    IntColorImage read1;
    ImageIO::read(file, read1);
    IntColorImage second(2, 2);
    second = IntColor(90, 80, 70);
    ImageIO::write(file, second);
    IntColorImage read2;
    ImageIO::read(file, read2);
    EXPECT_EQ(read1(1, 1)[0], 10);
    EXPECT_EQ(read2(1, 1)[0], 90);
    EXPECT_EQ(read2(1, 1)[2], 70);
}

TEST(ImageIO, FormatFollowsTheExtension) {
    testutil::TempDir dir;
    IntColorImage image(4, 3);
    image = IntColor(40, 80, 120);

    ImageIO::write(dir.file("crop.JPG"), image);
    EXPECT_EQ(testutil::readFile(dir.file("crop.JPG")).substr(0, 2), "\xff\xd8");  // JPEG
    EXPECT_FALSE(ImageIO::imageFormat(dir.file("crop.JPG")).empty());
    ImageIO::write(dir.file("crop."), image);  // empty extension: png
    EXPECT_EQ(testutil::readFile(dir.file("crop.")).substr(1, 3), "PNG");

    // No '.' in the file name: the whole path is the format name, which has no saver; a '.'
    // in a directory name does not count.
    ASSERT_EQ(mkdir(dir.file("run.1").c_str(), 0755), 0);
    for (const std::string& name : {dir.file("crop"), dir.file("run.1/crop")}) {
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::write(name, image); }),
                  "Exception: Unable to save file: " + name + "\t[ in ImageOp::save ]");
        expectNoCurrentImage();
    }
    EXPECT_EQ(
        testutil::exceptionWhat([&] { ImageIO::write(dir.file("crop.png"), IntColorImage(0, 3)); }),
        "Exception: Unable to create image in memory\t[ in ImageOp::write ]");
}

TEST(ImageIO, FailedSavesThrowAndLeaveNothingBehind) {
    // A missing folder once crashed the JPEG saver, a full device made it hang and lost a PNG
    // without a word.
    testutil::TempDir dir;
    const std::string jpg = dir.file("full.jpg"), png = dir.file("full.png");
    ASSERT_EQ(::symlink("/dev/full", jpg.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", png.c_str()), 0);
    const std::string names[] = {dir.file("gone/crop.jpg"), dir.file("gone/crop.png"), jpg, png,
                                 dir.file("crop.xyz"),      dir.file("crop.gif")};
    const IntColorImage image = smallImage();
    for (const std::string& name : names) {
        const std::string expect =
            "Exception: Unable to save file: " + name + "\t[ in ImageOp::save ]";
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::write(name, image); }), expect);
        expectNoCurrentImage();
        imlib_context_set_image(imlib_create_image(2, 2));
        imlib_image_clear();  // a new image's pixels are as the allocator left them
        EXPECT_EQ(testutil::exceptionWhat([&] { ImageIO::save(name); }), expect);
        expectNoCurrentImage();
    }
    // Only the two links remain: no output, no folder, no stand-in.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"full.jpg", "full.png"}));
}

TEST(ImageIO, SavesIntoAWritableFileOfAReadOnlyFolder) {
    // Whatever TMPDIR holds: the temporary folder given, or, when it is missing, /tmp.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    testutil::TempDir dir;
    const std::string locked = dir.file("locked"), name = locked + "/crop.png";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const char* given = std::getenv("TMPDIR");
    const std::string saved = given != nullptr ? given : "";
    for (const std::string& tmpdir : {dir.path(), dir.file("missing")}) {
        testutil::writeFile(name, "old");
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        EXPECT_NO_THROW(ImageIO::write(name, smallImage())) << "TMPDIR=" << tmpdir;
        if (given != nullptr)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ::chmod(locked.c_str(), 0755);
        IntColorImage back;
        ImageIO::read(name, back);
        EXPECT_EQ(back(1, 0)[0], 255) << "TMPDIR=" << tmpdir;
    }
}

TEST(ImageIO, CanSaveNamesTheFormatsWithASaver) {
    testutil::TempDir dir;
    struct Case {
        std::string name;
        bool saver;
    };
    const Case cases[] = {{"a.png", true},  {"a.jpg", true},  {"a.JPG", true},
                          {"a.", true},     {"a.tif", true},  {"a.xyz", false},
                          {"a.gif", false}, {"noext", false}, {"run.1/crop", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImageIO::canSave(dir.file(c.name)), c.saver) << c.name;
        EXPECT_FALSE(testutil::fileExists(dir.file(c.name))) << c.name;
    }
    expectNoCurrentImage();
}

TEST(ImageIO, PhotographReadRescaledAndWrittenBack) {
    ColorImage photo;
    ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    ASSERT_EQ(photo.extent(0), 48);
    ASSERT_EQ(photo.extent(1), 36);
    testutil::TempDir dir;
    for (const blitz::TinyVector<int, 2>& size :
         {blitz::TinyVector<int, 2>(24, 18), blitz::TinyVector<int, 2>(61, 50)}) {
        const ColorImage scaled = ovra::rescale(photo, size, ovra::FilterType::Bilinear);
        IntColorImage out(size[0], size[1]);
        for (int x = 0; x < size[0]; ++x)
            for (int y = 0; y < size[1]; ++y)
                for (int c = 0; c < 3; ++c) out(x, y)[c] = int(std::lround(scaled(x, y)[c]));
        const std::string file = dir.file("scaled.png");
        ImageIO::write(file, out);
        IntColorImage back;
        ImageIO::read(file, back);
        ASSERT_EQ(back.extent(0), size[0]);
        ASSERT_EQ(back.extent(1), size[1]);
        int differences = 0;
        for (int x = 0; x < size[0]; ++x)
            for (int y = 0; y < size[1]; ++y)
                for (int c = 0; c < 3; ++c) differences += back(x, y)[c] != out(x, y)[c];
        EXPECT_EQ(differences, 0);
    }
    // Halving with bilinear weights: pixel (1, 1) sits on source (2, 2) with weights 1/4,
    // 1/2, 1/4 over source 1..3 in each direction.
    const ColorImage half =
        ovra::rescale(photo, blitz::TinyVector<int, 2>(24, 18), ovra::FilterType::Bilinear);
    const float w[3] = {0.25f, 0.5f, 0.25f};
    double expected = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) expected += w[i] * w[j] * photo(1 + i, 1 + j)[1];
    EXPECT_NEAR(half(1, 1)[1], expected, 1e-3);
}

}  // namespace

TEST(ImageIO, AFileDecodedOnAnotherThreadConvertsAsItsRead) {
    // A PNG, a GIF and a JPEG decoded on a thread of their own, then converted by each read of
    // a decoded file: the values of the same read of the file, the decoded image used up, none
    // left current. A file that does not decode throws as its read does; one decoded and never
    // converted is released with its holder (the sanitizer builds check that nothing leaks).
    testutil::TempDir dir;
    IntColorImage photo;
    ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    const std::string jpg = dir.file("photo.jpg");
    ImageIO::write(jpg, photo);
    const ImageIO::Spread spread = [](int parts, const std::function<void(int)>& part) {
        for (int k = 0; k < parts; ++k) part(k);
    };
    const auto decodeApart = [](const std::string& file) {
        ImageIO::Decoded decoded;
        std::thread([&decoded, &file]() { decoded = ImageIO::decode(file); }).join();
        return decoded;
    };
    for (const std::string& file : {testutil::dataPath("chelsea_226x150.png"),
                                    testutil::dataPath("chelsea_48x36.gif"), jpg}) {
        ColorImage floats, withBytes;
        ovra::CompactImage bytes, onlyBytes;
        ImageIO::read(file, withBytes, bytes, spread);

        ImageIO::Decoded decoded = decodeApart(file);
        ASSERT_FALSE(decoded.empty()) << file;
        EXPECT_EQ(decoded.file(), file);
        ColorImage withBytesDecoded;
        ovra::CompactImage bytesDecoded;
        ImageIO::read(decoded, withBytesDecoded, bytesDecoded, spread);
        EXPECT_TRUE(decoded.empty()) << file;
        decoded = decodeApart(file);
        ImageIO::read(decoded, floats, spread);
        decoded = decodeApart(file);
        ImageIO::read(decoded, onlyBytes, spread);
        expectNoCurrentImage();

        ASSERT_EQ(withBytesDecoded.extent(0), withBytes.extent(0)) << file;
        ASSERT_EQ(withBytesDecoded.extent(1), withBytes.extent(1)) << file;
        ASSERT_EQ(floats.extent(0), withBytes.extent(0)) << file;
        ASSERT_EQ(floats.extent(1), withBytes.extent(1)) << file;
        const std::size_t n = 3 * static_cast<std::size_t>(withBytes.numElements());
        for (const ovra::CompactImage* b : {&bytesDecoded, &onlyBytes}) {
            ASSERT_EQ(b->extent()[0], withBytes.extent(0)) << file;
            EXPECT_TRUE(std::equal(b->data(), b->data() + n, bytes.data())) << file;
        }
        const float* want = reinterpret_cast<const float*>(withBytes.data());
        for (const ColorImage* got : {&withBytesDecoded, &floats})
            EXPECT_TRUE(std::equal(want, want + n, reinterpret_cast<const float*>(got->data())))
                << file;
    }
    EXPECT_EQ(testutil::exceptionWhat([&]() { ImageIO::decode(dir.file("missing.png")); }),
              testutil::exceptionWhat([&]() {
                  ColorImage image;
                  ImageIO::read(dir.file("missing.png"), image);
              }));
    {
        ImageIO::Decoded unused = decodeApart(jpg);
        EXPECT_FALSE(unused.empty());
    }
    ImageIO::Decoded empty;
    ovra::CompactImage bytes;
    EXPECT_THROW(ImageIO::read(empty, bytes, spread), ovra::Exception);
    expectNoCurrentImage();
}

namespace {

// The colour of entry i of the test BMPs' colour tables: distinct entries, red and blue apart.
IntColor tableColour(int i) {
    return IntColor(10 + 13 * i, 200 - 11 * i, 7 + 5 * i);
}

// The colour index of the pixel in column x of stored row r of the test BMPs: for 4 bits a
// different one for each pixel of a row and its neighbours, for 1 bit an irregular pattern.
int bmpIndex(int bpp, int x, int r) {
    return bpp == 4 ? (x + 5 * r) % 16 : (0x9b5 >> ((x + 2 * r) % 12)) & 1;
}

void putLittle(std::string& s, long v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
}

// A BMP of w x |h| pixels of bpp (1 or 4) bits (h < 0: rows stored from the top) with a full
// colour table of tableColour entries (3-byte entries and the small header when os2, else with
// a fourth byte that is not a colour), pixels bmpIndex; the file ends at the last byte of its
// last row's pixels, then holds `extra` bytes of that row's padding and beyond.
std::string indexedBmp(int bpp, int w, int h, bool os2, int extra) {
    const int rows = std::abs(h), rowBytes = (w * bpp + 31) / 32 * 4;
    std::string pixels;
    for (int r = 0; r < rows; ++r) {
        std::string row(static_cast<std::size_t>(rowBytes), '\0');
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x * bpp / 8)] = static_cast<char>(
                row[static_cast<std::size_t>(x * bpp / 8)] |
                (bmpIndex(bpp, x, r) << (8 - bpp - x * bpp % 8)));
        pixels += row;
    }
    pixels.resize(pixels.size() - static_cast<std::size_t>(rowBytes - (w * bpp + 7) / 8));
    pixels += std::string(static_cast<std::size_t>(extra), '\0');
    std::string table;
    for (int i = 0; i < (1 << bpp); ++i) {
        const IntColor c = tableColour(i);
        table += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
        if (!os2) table.push_back(static_cast<char>(0x80 | i));
    }
    const int info = os2 ? 12 : 40;
    const long offset = 14 + info + static_cast<long>(table.size());
    std::string s = "BM";
    putLittle(s, offset + static_cast<long>(pixels.size()), 4);
    putLittle(s, 0, 4);
    putLittle(s, offset, 4);
    putLittle(s, info, 4);
    putLittle(s, w, os2 ? 2 : 4);
    putLittle(s, h, os2 ? 2 : 4);
    putLittle(s, 1, 2);
    putLittle(s, bpp, 2);
    if (!os2) s += std::string(24, '\0');  // no compression, sizes, resolution, colour counts
    return s + table + pixels;
}

}  // namespace

TEST(ImageIO, BmpsOfOneAndFourBitsGiveEveryPixel) {
    // The decoder takes a pixel of 1 or 4 bits only while the file holds a byte after the one
    // it is in, so a file ending at the last byte of its pixels (rows without padding, or the
    // last row's padding left out) loses the pixels after the first of that byte: they are
    // written from the file's colour table after decoding. Each file is read through each way
    // of reading, ending there and with a byte after it (the decoder sets every pixel then), and
    // every pixel must have the colour of its index (and the library's pixels, alpha included,
    // must be those it gives the file with a byte after). The rows of a file whose header says
    // they run from the top are read in that order.
    struct Case {
        int bpp, w, h;
        bool os2;
        int unset;  // pixels the decoder leaves unset when the file ends at the last byte
    } cases[] = {
        {4, 8, 2, false, 1},   {4, 16, 3, false, 1},  {4, 640, 2, false, 1},
        {4, 8, -2, false, 1},  {4, 640, -3, false, 1}, {4, 10, 2, false, 1},
        {4, 10, -2, false, 1}, {4, 7, 2, false, 0},   {4, 8, 3, true, 1},
        {1, 26, 2, false, 1},  {1, 31, 3, false, 6},  {1, 32, 2, false, 7},
        {1, 32, -2, false, 7}, {1, 26, -3, false, 1}, {1, 3, 2, false, 2},
        {1, 9, 2, false, 0},   {1, 31, 2, true, 6},   {1, 30, 1, false, 5},
    };
    testutil::TempDir dir;
    const ImageIO::Spread spread = [](int parts, const std::function<void(int)>& part) {
        for (int k = parts - 1; k >= 0; --k) part(k);
    };
    for (const Case& c : cases) {
        std::vector<DATA32> followed;  // the library's pixels of the file with a byte after
        for (int extra : {1, 0}) {
            const std::string what = std::to_string(c.bpp) + " bits, " + std::to_string(c.w) +
                                     " x " + std::to_string(c.h) + (c.os2 ? " (OS/2)" : "") +
                                     (extra > 0 ? ", a byte after the last" : "");
            SCOPED_TRACE(what);
            const std::string file = dir.file("indexed.bmp");
            testutil::writeFile(file, indexedBmp(c.bpp, c.w, c.h, c.os2, extra));
            const ovra::ImageHeader header = ovra::inspectImageFile(file);
            ASSERT_EQ(header.refusal, "");
            EXPECT_EQ(header.unset.count, extra > 0 ? 0 : c.unset);

            // As the library holds them (alpha included): those it gives when it sets them all.
            const Imlib_Image loaded = ovra::loadImageChecked(file, "test", "");
            imlib_context_set_image(loaded);
            const DATA32* data = imlib_image_get_data_for_reading_only();
            const std::vector<DATA32> raw(data,
                                          data + static_cast<std::size_t>(c.w) * std::abs(c.h));
            imlib_context_set_image(nullptr);
            ovra::releaseImage(loaded);
            if (extra > 0)
                followed = raw;
            else
                EXPECT_TRUE(raw == followed);

            IntColorImage ints;
            ImageIO::read(file, ints);
            ColorImage floats, spreadFloats, decodedFloats;
            ovra::CompactImage bytes, decodedBytes;
            ImageIO::read(file, spreadFloats, bytes, spread);
            ImageIO::read(file, floats);
            ImageIO::Decoded decoded = ImageIO::decode(file, spread);
            ImageIO::read(decoded, decodedFloats, decodedBytes, spread);
            expectNoCurrentImage();
            const int rows = std::abs(c.h);
            for (const ColorImage* image : {&floats, &spreadFloats, &decodedFloats}) {
                ASSERT_EQ(image->extent(0), c.w);
                ASSERT_EQ(image->extent(1), rows);
            }
            ASSERT_EQ(ints.extent(0), c.w);
            ASSERT_EQ(ints.extent(1), rows);
            int bad = 0;
            for (int x = 0; x < c.w; ++x)
                for (int y = 0; y < rows; ++y) {
                    const int r = c.h > 0 ? rows - 1 - y : y;  // the stored row
                    const IntColor want = tableColour(bmpIndex(c.bpp, x, r));
                    const std::size_t at = 3 * (static_cast<std::size_t>(x) * rows + y);
                    bool same = true;
                    for (int k = 0; k < 3; ++k) {
                        const float v = static_cast<float>(want[k]);
                        same = same && ints(x, y)[k] == want[k] && floats(x, y)[k] == v &&
                               spreadFloats(x, y)[k] == v && decodedFloats(x, y)[k] == v &&
                               bytes.data()[at + k] == want[k] &&
                               decodedBytes.data()[at + k] == want[k];
                    }
                    if (!same && ++bad <= 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

TEST(ImageIO, BmpRowsRunningFromTheTopAreReadInTheirOrder) {
    // The decoder takes the rows of every BMP as running from the bottom up; those of a file
    // whose header says they run from the top are put back in order: each file of 8, 24 and 32
    // bits a pixel, and of 16 and 32 with bit fields, reads the same stored either way.
    const int w = 5, h = 3;
    const auto colour = [](int x, int y) {
        return IntColor(17 * x + 3 * y, 255 - 9 * x - 20 * y, 40 + 11 * x + 5 * y);
    };
    // A w x h BMP of bpp bits (compression 3: bit fields), rows from the top when topDown.
    const auto file = [&](int bpp, int compression, bool topDown) {
        std::string table, pixels;
        if (bpp == 8)
            for (int i = 0; i < w * h; ++i) {
                const IntColor c = colour(i % w, i / w);
                table += {static_cast<char>(c[2]), static_cast<char>(c[1]),
                          static_cast<char>(c[0]), '\0'};
            }
        if (compression == 3) {
            putLittle(table, bpp == 16 ? 0xf800 : 0xff0000, 4);
            putLittle(table, bpp == 16 ? 0x07e0 : 0x00ff00, 4);
            putLittle(table, bpp == 16 ? 0x001f : 0x0000ff, 4);
        }
        for (int k = 0; k < h; ++k) {
            const int y = topDown ? k : h - 1 - k;
            const std::size_t start = pixels.size();
            for (int x = 0; x < w; ++x) {
                const IntColor c = colour(x, y);
                if (bpp == 8)
                    pixels.push_back(static_cast<char>(x + w * y));
                else if (bpp == 16)  // 5, 6 and 5 bits: values that keep their top bits
                    putLittle(pixels, (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3, 2);
                else
                    putLittle(pixels, c[0] << 16 | c[1] << 8 | c[2], bpp / 8);
            }
            pixels.append((4 - (pixels.size() - start) % 4) % 4, '\0');
        }
        const long offset = 54 + static_cast<long>(table.size());
        std::string s = "BM";
        putLittle(s, offset + static_cast<long>(pixels.size()), 4);
        putLittle(s, 0, 4);
        putLittle(s, offset, 4);
        putLittle(s, 40, 4);
        putLittle(s, w, 4);
        putLittle(s, topDown ? -h : h, 4);
        putLittle(s, 1, 2);
        putLittle(s, bpp, 2);
        putLittle(s, compression, 4);
        putLittle(s, static_cast<long>(pixels.size()), 4);
        s += std::string(8, '\0');  // resolution
        putLittle(s, bpp == 8 ? w * h : 0, 4);
        putLittle(s, 0, 4);
        return s + table + pixels;
    };
    testutil::TempDir dir;
    const std::string name = dir.file("rows.bmp");
    for (const auto& kind : {std::make_pair(8, 0), std::make_pair(24, 0), std::make_pair(32, 0),
                             std::make_pair(16, 3), std::make_pair(32, 3)}) {
        IntColorImage read[2];
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(kind.first) + " bits, compression " +
                         std::to_string(kind.second) + (topDown ? ", from the top" : ""));
            testutil::writeFile(name, file(kind.first, kind.second, topDown));
            ImageIO::read(name, read[topDown]);
            ASSERT_EQ(read[topDown].extent(0), w);
            ASSERT_EQ(read[topDown].extent(1), h);
            int bad = 0;
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < h; ++y) {
                    // Of 16 bits: those of the file from the bottom up (the decoder widens
                    // 5 and 6 bits its own way).
                    const IntColor want = kind.first == 16 ? read[0](x, y) : colour(x, y);
                    if (read[topDown](x, y)[0] != want[0] || read[topDown](x, y)[1] != want[1] ||
                        read[topDown](x, y)[2] != want[2])
                        ++bad;
                }
            EXPECT_EQ(bad, 0);
        }
    }
    expectNoCurrentImage();
}
