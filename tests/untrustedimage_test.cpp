// Hostile image files through the built programs: each run ends in order (exit 0 or 1, no
// signal, no sanitizer report), names the file it refuses, and never reads a pixel the file does
// not hold: a file that reads gives the same descriptors and scores whatever the memory the
// programs were handed held before (glibc's MALLOC_PERTURB_ fills fresh memory with a byte of
// our choosing). The files are made here from a bundled photograph.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovra/imageio.h"
#include "ovra/imageload.h"
#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

void putLittle(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
}

// A BMP of the image's grey levels: 24-bit rows, or 8-bit run-length data that sets every pixel
// by runs of one (with a grey colour table).
std::string bmp(const ovra::IntColorImage& image, bool runLength) {
    const int w = image.extent(0), h = image.extent(1);
    std::string pixels;
    for (int y = h - 1; y >= 0; --y) {  // bottom-up
        const std::size_t start = pixels.size();
        for (int x = 0; x < w; ++x) {
            const ovra::IntColor& c = image(x, y);
            if (runLength) {
                pixels.push_back(1);
                pixels.push_back(static_cast<char>((c[0] + c[1] + c[2]) / 3));
            } else {
                for (int k = 2; k >= 0; --k) pixels.push_back(static_cast<char>(c[k]));
            }
        }
        if (runLength)
            pixels += std::string("\0\0", 2);
        else
            pixels.append((4 - (pixels.size() - start) % 4) % 4, '\0');
    }
    if (runLength) pixels += std::string("\0\1", 2);
    std::string table;
    if (runLength)
        for (int i = 0; i < 256; ++i) putLittle(table, 0x010101u * i, 4);
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(table.size());
    std::string s = "BM";
    putLittle(s, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    putLittle(s, 0, 4);
    putLittle(s, offset, 4);
    putLittle(s, 40, 4);
    putLittle(s, w, 4);
    putLittle(s, h, 4);
    putLittle(s, 1, 2);
    putLittle(s, runLength ? 8 : 24, 2);
    putLittle(s, runLength ? 1 : 0, 4);
    putLittle(s, static_cast<std::uint32_t>(pixels.size()), 4);
    putLittle(s, 2835, 4);
    putLittle(s, 2835, 4);
    putLittle(s, runLength ? 256 : 0, 4);
    putLittle(s, 0, 4);
    return s + table + pixels;
}

// The 18 bytes that made the image library's XPM loader write through a null pointer.
const std::string kXpmCrash = " XPM */\"2 2 2 1\",n";

// A GIF whose 1 x 1 screen holds one 32000 x 16000 image, and that file compressed by the
// system's compressors (gzip, bzip2, xz): tiny files that, once expanded, declare half a
// billion pixels.
std::string bigFrameGif() {
    std::string s = "GIF89a";
    putLittle(s, 1, 2);
    putLittle(s, 1, 2);
    s += std::string("\x80\x00\x00\0\0\0\xff\xff\xff", 9);
    s += ",";
    putLittle(s, 0, 4);
    putLittle(s, 32000, 2);
    putLittle(s, 16000, 2);
    return s + std::string("\x00\x02\x02\x44\x01\x00;", 7);
}

std::string compressed(const TempDir& dir, const std::string& bytes, const std::string& tool) {
    const std::string plain = dir.file("plain-" + tool);
    writeFile(plain, bytes);
    const RunResult r =
        testutil::run("/bin/sh", {"-c", tool + " -c " + plain + " > " + plain + ".z"});
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err
                           << "(scripts/install-deps.sh installs the compressors the tests use)";
    return readFile(plain + ".z");
}

enum Expect { kRefused, kReads };

struct Case {
    std::string name;   // file name in the scratch folder
    std::string bytes;  // content
    Expect expect;      // read (with every pixel defined) or refused
    std::string why;    // text of the inspection's refusal (the message names only the file)
};

struct Outcome {
    RunResult run;
    std::string output;  // the output file's bytes
};

class Programs {
public:
    Programs() {
        std::vector<double> weights(kFeatures);
        for (int i = 0; i < kFeatures; ++i) weights[i] = std::sin(0.37 * i);
        testutil::writeLinearModelFile(model, weights, 0.0);
    }

    // pelmora or sondrel on file with its output in a fresh file, fresh memory filled by the
    // C library with the byte `perturb`.
    Outcome run(const std::string& program, const std::string& file, int perturb) const {
        const std::string out = dir.file(program + "-out");
        std::remove(out.c_str());
        std::vector<std::string> args = {"--window",  "16,16", "--cellsize",   "4",
                                         "--numcell", "2",     "--descstride", "4"};
        if (program == "pelmora") {
            for (const char* a : {"--stride", "8", "--no_nonmax", "1", "--svmthreshold", "-1e30"})
                args.push_back(a);
            args.push_back(model);
        }
        args.push_back(file);
        args.push_back(out);
        ::setenv("MALLOC_PERTURB_", std::to_string(perturb).c_str(), 1);
        Outcome o;
        o.run = testutil::runLimited(testutil::programPath(program), args, 1024, 30);
        ::unsetenv("MALLOC_PERTURB_");
        o.output = testutil::fileExists(out) ? readFile(out) : std::string("(none)");
        return o;
    }

    static const int kFeatures = 9 * 36;
    TempDir dir;
    std::string model = dir.file("model.bin");
};

}  // namespace

TEST(UntrustedImageFiles, AreRefusedWithTheirNameOrReadWithEveryPixelDefined) {
    TempDir dir;
    ovra::IntColorImage photo;
    ovra::ImageIO::read(testutil::dataPath("chelsea_226x150.png"), photo);
    // The photograph in every format read: PNG (its image data in several chunks) and GIF as
    // bundled, the others written here.
    std::vector<std::pair<std::string, std::string>> whole = {
        {"png", readFile(testutil::dataPath("chelsea_226x150.png"))},
        {"gif", readFile(testutil::dataPath("chelsea_48x36.gif"))},
        {"bmp", bmp(photo, false)},
        {"rle.bmp", bmp(photo, true)},
    };
    for (const char* ext : {"jpg", "tiff", "ppm"}) {
        const std::string file = dir.file(std::string("photo.") + ext);
        ovra::ImageIO::write(file, photo);
        whole.emplace_back(ext, readFile(file));
    }
    const std::string xpm = "an XPM image is not read";
    const std::string big = bigFrameGif();
    std::vector<Case> cases = {
        {"crash.png", kXpmCrash, kRefused, xpm},
        {"crash.xpm", kXpmCrash, kRefused, xpm},
        {"crash", kXpmCrash, kRefused, xpm},
        {"big.gif", big, kRefused, "32000 x 16000 pixels is larger than the limit"},
        {"big.gif.gz", compressed(dir, big, "gzip"), kRefused,
         "a gzip-compressed file is not read"},
        {"big.gif.bz2", compressed(dir, big, "bzip2"), kRefused,
         "a bzip2-compressed file is not read"},
        {"big.gif.xz", compressed(dir, big, "xz"), kRefused, "an xz-compressed file is not read"},
        {"photo.png.bz2", compressed(dir, whole[0].second, "bzip2"), kRefused,
         "a bzip2-compressed file is not read"},
    };
    // Every format whole (read), and cut to two thirds and to one third of its length and by
    // its last byte: refused, also where the decoder would make up the missing pixels without a
    // word (JPEG and GIF).
    for (const auto& w : whole) {
        cases.push_back({"whole." + w.first, w.second, kReads, ""});
        for (int thirds : {2, 1}) {
            const std::string cut = w.second.substr(0, w.second.size() * thirds / 3);
            cases.push_back({"cut" + std::to_string(thirds) + "." + w.first, cut, kRefused, ""});
        }
    }
    cases.push_back({"lastcut.jpg", whole[4].second.substr(0, whole[4].second.size() - 1),
                     kRefused, "JPEG pixel data cut short"});
    cases.push_back({"lastcut.gif", whole[1].second.substr(0, whole[1].second.size() - 2),
                     kRefused, "GIF pixel data cut short"});

    Programs programs;
    for (const Case& c : cases) {
        const std::string file = dir.file(c.name);
        writeFile(file, c.bytes);
        for (const std::string program : {"pelmora", "sondrel"}) {
            SCOPED_TRACE(program + " " + c.name);
            const Outcome first = programs.run(program, file, 0x21);
            EXPECT_FALSE(testutil::sanitizerReport(first.run.err)) << first.run.err;
            if (c.expect == kReads) {
                ASSERT_EQ(first.run.status, 0) << first.run.err;
                const Outcome second = programs.run(program, file, 0xde);
                EXPECT_EQ(second.run.status, 0) << second.run.err;
                EXPECT_EQ(second.output, first.output);
            } else {
                EXPECT_EQ(first.run.status, 1);
                const std::string named =
                    "Unable to read image: " + file + "\t[ in ImageOp::read ]\n";
                EXPECT_NE(first.run.err.find(named), std::string::npos) << first.run.err;
                EXPECT_NE(ovra::inspectImageFile(file).refusal.find(c.why), std::string::npos);
            }
        }
    }
}
