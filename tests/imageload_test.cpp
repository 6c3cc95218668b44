// Image files are opened with their declared size checked before any pixel is decoded: tiny
// crafted files that declare tens of thousands of pixels a side are refused.

#include "ovra/imageload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ovra/exception.h"
#include "ovra/imageio.h"
#include "ovra/painter.h"
#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::TempDir;
using testutil::writeFile;

// The file names (without folder, each once, sorted) of the objects the dynamic linker reports
// as dynamically loaded in `err`, the standard error of a run with LD_DEBUG=files.
std::vector<std::string> dynamicallyLoaded(const std::string& err) {
    std::vector<std::string> loaders;
    std::size_t at = 0;
    const std::string loaded = " dynamically loaded by ";
    while ((at = err.find(loaded, at)) != std::string::npos) {
        const std::size_t line = err.rfind('\n', at) + 1;
        const std::size_t name = err.find("file=", line) + 5;
        // (The path may hold blanks: it ends at the " [" of the namespace before `at`.)
        const std::string path = err.substr(name, err.rfind(" [", at) - name);
        const std::string base = path.substr(path.rfind('/') + 1);
        if (std::find(loaders.begin(), loaders.end(), base) == loaders.end())
            loaders.push_back(base);
        at += loaded.size();
    }
    std::sort(loaders.begin(), loaders.end());
    return loaders;
}

void putBig32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 255));
}

void putLittle16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 255));
    s.push_back(static_cast<char>((v >> 8) & 255));
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string s;
    putBig32(s, static_cast<std::uint32_t>(data.size()));
    s += type + data;
    putBig32(s, crc32(type + data));
    return s;
}

// An 8-bit RGB PNG header of width x height followed by the start of a pixel stream: with
// `end`, a complete IDAT chunk holding a cut zlib stream and IEND; without, the file ends in
// the middle of the IDAT chunk.
std::string png(std::uint32_t width, std::uint32_t height, bool end) {
    std::string ihdr;
    putBig32(ihdr, width);
    putBig32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat = pngChunk("IDAT", std::string("\x78\x9c\x63\x60\x18\x05\xa3\x60", 8));
    std::string s = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
    return end ? s + idat + pngChunk("IEND", "") : s + idat.substr(0, 10);
}

// A GIF with a logical screen, optionally a graphic control extension, and an image descriptor
// followed by the start of its pixel data (no trailer).
std::string gif(unsigned screenW, unsigned screenH, unsigned imageW, unsigned imageH,
                bool extension) {
    std::string s = "GIF89a";
    putLittle16(s, screenW);
    putLittle16(s, screenH);
    s += std::string("\x80\x00\x00", 3) + std::string("\0\0\0\xff\xff\xff", 6);
    if (extension) s += std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);
    s += ",";
    putLittle16(s, 0);
    putLittle16(s, 0);
    putLittle16(s, imageW);
    putLittle16(s, imageH);
    s += std::string("\x00\x02\x02\x44\x01", 5);
    return s;
}

// The classic one-pixel GIF.
const std::string kOnePixelGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    35);

// A small JPEG written through the image library with its frame header set to width x height
// and the file cut 20 bytes into the scan.
std::string jpeg(const TempDir& dir, unsigned width, unsigned height) {
    const std::string file = dir.file("source.jpg");
    ovra::IntColorImage image(16, 16);
    image = ovra::IntColor(90, 120, 200);
    ovra::ImageIO::write(file, image);
    std::string b = testutil::readFile(file);
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
        const std::size_t length =
            (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            b[i + 5] = static_cast<char>(height >> 8);
            b[i + 6] = static_cast<char>(height & 255);
            b[i + 7] = static_cast<char>(width >> 8);
            b[i + 8] = static_cast<char>(width & 255);
        }
        if (marker == 0xDA) return b.substr(0, i + 2 + length + 20);
        i += 2 + length;
    }
    ADD_FAILURE() << "no scan in the written JPEG";
    return b;
}

std::string refusal(long long w, long long h) {
    return std::to_string(w) + " x " + std::to_string(h) +
           " pixels is larger than the limit of 1073741824 bytes (12 bytes a pixel)";
}

TEST(ImageSizeRefusal, AllowsExactlyTheConvertedImagesOfAtMostOneGibibyte) {
    // 9459 x 9459 x 12 = 1073672172 bytes; one more column passes 2^30.
    EXPECT_EQ(ovra::imageSizeRefusal(9459, 9459), "");
    EXPECT_EQ(ovra::imageSizeRefusal(9460, 9459), refusal(9460, 9459));
    EXPECT_EQ(ovra::imageSizeRefusal(0, 1LL << 40), "");
    EXPECT_EQ(ovra::imageSizeRefusal(1LL << 40, 1LL << 40), refusal(1LL << 40, 1LL << 40));
}

TEST(GifDeclaredSize, TakesTheLargerOfScreenAndFirstImageAndStopsAtTheFileEnd) {
    TempDir dir;
    const std::string full = gif(40, 30, 50, 20, true);
    struct Case {
        const char* what;
        std::string bytes;
        long long width, height;
    } cases[] = {
        {"not a GIF", "GIF88a" + full.substr(6), 0, 0},
        {"cut in the screen", full.substr(0, 12), 0, 0},
        {"image wider than the screen", full, 50, 30},
        {"image taller, no extension", gif(40, 30, 10, 700, false), 40, 700},
        {"cut in the extension", full.substr(0, 22), 40, 30},
        {"cut in the descriptor", full.substr(0, 30), 40, 30},
        {"trailer before any image", full.substr(0, 19) + ";", 40, 30},
        {"extension length past the end", full.substr(0, 19) + "\x21\xfe\xff", 40, 30},
        {"one pixel", kOnePixelGif, 1, 1},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file("x.gif");
        writeFile(file, c.bytes);
        long long w = -1, h = -1;
        ovra::gifDeclaredSize(file, w, h);
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
    }
    long long w = -1, h = -1;
    ovra::gifDeclaredSize(dir.path(), w, h);
    EXPECT_EQ(w + h, 0) << "a directory";
}

TEST(ImageLoad, HugeDeclaredSizesAreRefusedBeforeDecodingWhileSmallImagesRead) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string refused;  // why it is refused (not in the message), "-": reads
        const char* format;
    } cases[] = {
        {"huge.png", png(30000, 30000, true), refusal(30000, 30000), "png"},
        {"wide.png", png(9460, 9459, true), refusal(9460, 9459), "png"},
        {"inside-but-cut.png", png(9459, 9459, false),
         "PNG pixel data cut short: the image data does not hold every row of the declared 9459 "
         "x 9459 pixels",
         "png"},
        {"huge.jpg", jpeg(dir, 30000, 30000), refusal(30000, 30000), "jpeg"},
        {"huge.gif", gif(30000, 30000, 30000, 30000, false), refusal(30000, 30000), "gif"},
        {"frame.gif", gif(16, 16, 30000, 20000, true), refusal(30000, 20000), "gif"},
        {"huge.ppm", "P6\n30000 30000\n255\n" + std::string(30, '\0'), refusal(30000, 30000),
         "pnm"},
        {"png-named.txt", png(30000, 30000, true), refusal(30000, 30000), "png"},
        {"one.gif", kOnePixelGif, "-", "gif"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(c.name);
        writeFile(file, c.bytes);
        // Refused for whatever reason, the file is named in the same words.
        const std::string expected =
            "Exception: Unable to read image: " + file + "\t[ in ImageOp::read ]";
        ovra::ColorImage image;
        ovra::IntColorImage ints;
        if (c.refused == "-") {
            ovra::ImageIO::read(file, image);
            EXPECT_EQ(image.extent(0) * image.extent(1), 1) << c.name;
        } else {
            EXPECT_EQ(testutil::exceptionWhat([&] { ovra::ImageIO::read(file, image); }), expected);
            EXPECT_EQ(testutil::exceptionWhat([&] { ovra::ImageIO::read(file, ints); }), expected);
            EXPECT_EQ(testutil::exceptionWhat([&] { ovra::ImageIO::size(file); }), expected);
        }
        EXPECT_EQ(ovra::ImageIO::imageFormat(file), c.format) << c.name;
        EXPECT_EQ(imlib_context_get_image(), nullptr) << c.name;
    }
}

TEST(ImageLoad, PaintersRefuseHugeImagesWithTheirOwnMessage) {
    // The painter's message, as for any image it cannot load.
    TempDir dir;
    const std::string file = dir.file("huge.png");
    writeFile(file, png(30000, 30000, true));
    EXPECT_EQ(testutil::exceptionWhat([&] { ovra::PImage source(file); }),
              "Exception: Unable to load image " + file + "\t[ in PImage::load ]");
    EXPECT_EQ(testutil::exceptionWhat([&] { ovra::Painter p(file, ovra::Painter::ColorMode(0)); }),
              "Exception: Unable to load image " + file + "\t[ in Painter::Constructor ]");
}

TEST(ImageLoad, ANamedPipeWithoutAWriterIsRefusedAtOnce) {
    // A pipe among the images of a folder: refused as not a file, without waiting for a writer.
    TempDir dir;
    const std::string pipe = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    testutil::PipeWriterOnDemand writer(pipe);
    ovra::ColorImage image;
    const std::string readFailure =
        "Exception: Unable to read image: " + pipe + "\t[ in ImageOp::read ]";
    EXPECT_EQ(testutil::exceptionWhat([&] { ovra::ImageIO::read(pipe, image); }), readFailure);
    EXPECT_EQ(testutil::exceptionWhat([&] { ovra::ImageIO::size(pipe); }), readFailure);
    EXPECT_EQ(ovra::ImageIO::imageFormat(pipe), "");
    EXPECT_EQ(testutil::exceptionWhat([&] { ovra::Painter p(pipe, ovra::Painter::ColorMode(0)); }),
              "Exception: Unable to load image " + pipe + "\t[ in Painter::Constructor ]");
    EXPECT_EQ(writer.finish(), 0) << "a reader waited for a writer";
}

TEST(ImageLoad, PhotographStillReads) {
    ovra::ColorImage image;
    ovra::ImageIO::read(testutil::dataPath("chelsea_226x150.png"), image);
    EXPECT_EQ(image.extent(0), 226);
    EXPECT_EQ(image.extent(1), 150);
    const blitz::TinyVector<int, 2> size =
        ovra::ImageIO::size(testutil::dataPath("chelsea_226x150.png"));
    EXPECT_EQ(size[0], 226);
    EXPECT_EQ(size[1], 150);
}

}  // namespace

namespace {

int mappingCount() {
    const std::string maps = testutil::readFile("/proc/self/maps");
    return static_cast<int>(std::count(maps.begin(), maps.end(), '\n'));
}

// Sets TMPDIR for the programs a test runs, and puts back what it was (or its absence).
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const std::string& value) {
        const char* given = std::getenv("TMPDIR");
        had = given != nullptr;
        if (had) saved = given;
        set(value);
    }
    ~TemporaryFolderSetting() {
        if (had)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
    TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

    void set(const std::string& value) { ::setenv("TMPDIR", value.c_str(), 1); }

private:
    bool had = false;
    std::string saved;
};

// sondrel run on the bundled 48 x 36 photograph with TMPDIR set to tmpdir.
testutil::RunResult runSondrelWithTemporaryFolder(const TempDir& tmpdir) {
    const TemporaryFolderSetting setting(tmpdir.path());
    return testutil::run(
        testutil::programPath("sondrel"),
        {"-W", "32,32", "-C", "4", testutil::dataPath("chelsea_48x36.png"), tmpdir.file("d.desc")});
}

}  // namespace

TEST(ImageLoad, ReadingLeavesNoMappingOrDescriptorBehind) {
    // Every format once (the loaders are then in place), then many reads of each.
    TempDir dir;
    ovra::IntColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    std::vector<std::string> files = {testutil::dataPath("chelsea_48x36.png"),
                                      testutil::dataPath("chelsea_48x36.gif")};
    for (const char* ext : {"jpg", "tiff", "ppm"}) {
        files.push_back(dir.file(std::string("photo.") + ext));
        ovra::ImageIO::write(files.back(), photo);
    }
    files.push_back(dir.file("cut.png"));
    writeFile(files.back(), testutil::readFile(files[0]).substr(0, 300));
    auto readAll = [&] {
        for (const std::string& f : files) {
            ovra::ColorImage image;
            try {
                ovra::ImageIO::read(f, image);
            } catch (const ovra::Exception&) {
            }
        }
    };
    readAll();
    const int before = mappingCount();
    const int descriptor = ::dup(0);
    ::close(descriptor);
    for (int i = 0; i < 50; ++i) readAll();
    EXPECT_LT(mappingCount(), before + 20);
    const int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, descriptor);
}

TEST(ImageLoad, NoFolderOfLoaderLinksOutlivesItsProcess) {
    // A folder left by a process that was killed (its process id is free), then a program run
    // that reads an image with its temporary folder there: the old folder goes, and the
    // program's own is gone when it ends.
    TempDir tmp;
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = tmp.file("ovra-image-loaders-" + std::to_string(dead) + "-Ab12Cd");
    ASSERT_EQ(::mkdir(stale.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/nonexistent/png.so", (stale + "/png.so").c_str()), 0);
    const testutil::RunResult r = runSondrelWithTemporaryFolder(tmp);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().filename().string().rfind("ovra-image-loaders-", 0), 0u)
            << entry.path();
}

TEST(ImageLoad, StaleFolderNamesInTheTemporaryFolderRemoveOnlyLoaderLinks) {
    // The temporary folder is shared: another user may put there, under the name of a folder
    // left by a killed process, a link to someone's folder of files, or a folder of files.
    // A run removes no file through either; the link itself may stay.
    TempDir tmp;
    TempDir victim;
    writeFile(victim.file("photo.txt"), "keep");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string prefix = tmp.file("ovra-image-loaders-" + std::to_string(dead));
    ASSERT_EQ(::symlink(victim.path().c_str(), (prefix + "-Link00").c_str()), 0);
    const std::string files = prefix + "-Files0";
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    writeFile(files + "/notes.txt", "keep too");
    ASSERT_EQ(::symlink("/nonexistent/png.so", (files + "/png.so").c_str()), 0);
    const testutil::RunResult r = runSondrelWithTemporaryFolder(tmp);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::readFile(victim.file("photo.txt")), "keep");
    EXPECT_EQ(testutil::readFile(files + "/notes.txt"), "keep too");
    struct stat st;
    EXPECT_NE(::lstat((files + "/png.so").c_str(), &st), 0) << "the loader link stays";
}

TEST(ImageLoad, ProgramsReadAndSaveImagesWhateverTheTemporaryFolder) {
    // The folder of loader links lies in $TMPDIR when it takes one: a folder whose path holds a
    // ':' (the image library's separator of loader folders), a blank or a non-ASCII letter, a
    // missing folder and an empty value all leave a run that reads and saves images unchanged.
    TempDir dir;
    const std::string odd = dir.file("a:b c \xC3\xA9");
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    {
        TemporaryFolderSetting setting(odd);
        for (const std::string& tmpdir : {odd, dir.file("missing"), std::string()}) {
            setting.set(tmpdir);
            const std::string marked = dir.file("marked.png");
            const testutil::RunResult r = testutil::run(
                testutil::programPath("pelmora"),
                {"--outimage", marked, testutil::sourcePath("data/demo/basketball_template.model"),
                 testutil::dataPath("chelsea_226x150.png"), dir.file("det.txt")});
            EXPECT_EQ(r.status, 0) << "TMPDIR=" << tmpdir << "\n" << r.err;
            ovra::IntColorImage back;
            EXPECT_NO_THROW(ovra::ImageIO::read(marked, back)) << "TMPDIR=" << tmpdir;
            EXPECT_EQ(back.extent(0) * back.extent(1), 226 * 150) << "TMPDIR=" << tmpdir;
            ::unlink(marked.c_str());
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(odd));
}

TEST(ImageLoad, LoadersAreLoadedOnlyForTheFormatsReadEachWhenFirstRead) {
    // A program reading a JPEG, a GIF, a PNG and the JPEG again in one run, with the dynamic
    // linker listing every object it loads: the three formats' loaders, no other one (the
    // TIFF loader alone would bring in libtiff and half a dozen codecs), and every image read.
    TempDir dir;
    ovra::IntColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_48x36.png"), photo);
    const std::string jpg = dir.file("photo.jpg");
    ovra::ImageIO::write(jpg, photo);
    const std::string list = dir.file("list.txt");
    writeFile(list, jpg + "\n" + testutil::dataPath("chelsea_48x36.gif") + "\n" +
                        testutil::dataPath("chelsea_48x36.png") + "\n" + jpg + "\n");
    ::setenv("LD_DEBUG", "files", 1);
    const testutil::RunResult r =
        testutil::run(testutil::programPath("sondrel"),
                      {"-W", "32,32", "-C", "4", "-v", "4", list, dir.file("d.desc")});
    ::unsetenv("LD_DEBUG");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written 4 features"), std::string::npos) << r.out;
    EXPECT_EQ(dynamicallyLoaded(r.err), (std::vector<std::string>{"gif.so", "jpeg.so", "png.so"}))
        << r.err;
    EXPECT_EQ(r.err.find("libtiff"), std::string::npos);
}

TEST(ImageLoad, SavingLoadsOnlyTheLoaderThatSavesTheFormat) {
    // A marked JPEG and an aligned PNG written from a PNG input, with the dynamic linker listing
    // every object it loads: the loaders of PNG (read and saved) and JPEG (saved), no other one.
    // (Each loader brings its libraries, and the start-up code of some of them ends the process
    // when an allocation fails.)
    TempDir dir;
    const std::string model = dir.file("model.bin");
    // A 16 x 16 window of one block of 2 x 2 cells of 8 x 8: 36 values, every score 1.
    testutil::writeLinearModelFile(model, std::vector<double>(36, 0.0), -1.0);
    auto loadersOf = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--window", "16,16",       "--nopyramid",
                                         "1",        "--no_nonmax", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(),
                    {model, testutil::dataPath("chelsea_48x36.png"), dir.file("det.txt")});
        ::setenv("LD_DEBUG", "files", 1);
        const testutil::RunResult r = testutil::run(testutil::programPath("pelmora"), args);
        ::unsetenv("LD_DEBUG");
        EXPECT_EQ(r.status, 0) << r.err;
        return dynamicallyLoaded(r.err);
    };
    EXPECT_EQ(loadersOf({"--outimage", dir.file("marked.jpg")}),
              (std::vector<std::string>{"jpeg.so", "png.so"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("marked.jpg")));
    EXPECT_EQ(loadersOf({"--alignin", "1", "--outimage", dir.file("crop.png")}),
              (std::vector<std::string>{"png.so"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("crop.png")));
}
