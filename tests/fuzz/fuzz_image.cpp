// Image files, read as the programs read them (ImageIO::read with the byte copy). Beyond the
// sanitizers' checks, every input that reads must:
// - have been let through by the header inspection, with the size it reported;
// - give the same pixels when the same bytes are read again after other allocations, with new
//   memory filled with another byte (a pixel the decoder never set shows up as a difference),
//   the second time with a PNG's data checked as a part apart from the decoding; a file
//   refused the first way must be refused the second way too.
// The file's name varies with the input's length (no extension, a wrong one, a right one):
// the format is decided by the content alone.

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "fuzz_support.h"
#include "ovra/compactimage.h"
#include "ovra/imageio.h"
#include "ovra/imageload.h"

namespace {

// Images larger than this are inspected but not decoded here: the size limit itself is checked
// by the inspection, and a large decode would only slow the search.
const long long kMaxPixels = 1 << 16;

// Fill byte of fresh allocations while an input is read (0 when not filling), up to the size of
// the largest image decoded here (the library's 4 bytes a pixel). Larger blocks come straight
// from the system (zeroed); calloc clears blocks after this hook, so they stay zero.
volatile int fillByte = 0;
const size_t kFillUpTo = 4 * kMaxPixels;

void fillNew(const volatile void* ptr, size_t size) {
    if (fillByte != 0 && ptr != nullptr && size <= kFillUpTo)
        std::memset(const_cast<void*>(ptr), fillByte, size);
}

// The sanitizer takes a pair of hooks only (a null one installs neither).
void freed(const volatile void*) {}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "image harness: %s\n", what);
    std::abort();
}

struct Read {
    bool ok = false;
    ovra::ColorImage pixels;
    ovra::CompactImage bytes;
};

// Runs the parts in turn, last first (a PNG's data check before its decoding).
void backwards(int parts, const std::function<void(int)>& part) {
    for (int k = parts - 1; k >= 0; --k) part(k);
}

// spread: read with the pixel data's check as a part of its own (see ovra::loadImageChecked).
Read readImage(const std::string& path, int fill, bool spread) {
    Read r;
    fillByte = fill;
    try {
        if (spread)
            ovra::ImageIO::read(path, r.pixels, r.bytes, backwards);
        else
            ovra::ImageIO::read(path, r.pixels, r.bytes);
        r.ok = true;
    } catch (const std::exception&) {
        // A refused file is an orderly result.
    }
    fillByte = 0;
    return r;
}

// Allocations of assorted sizes, filled and released between the two reads.
void churn() {
    std::vector<std::vector<unsigned char>> blocks;
    for (size_t n = 16; n <= kFillUpTo; n *= 2) blocks.emplace_back(n + 8, 0x5a);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without the hook every fresh block would read alike both times: no check at all.
    if (__sanitizer_install_malloc_and_free_hooks(fillNew, freed) == 0)
        finding("the fill hook for fresh memory could not be installed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const suffixes[] = {"", ".png", ".jpg", ".xpm", ".gif.gz", ".bmp"};
    const std::string path =
        fuzz::writeInput(data, size, suffixes[size % (sizeof suffixes / sizeof *suffixes)]);
    const ovra::ImageHeader header = ovra::inspectImageFile(path);
    if (header.refusal.empty() && header.width * header.height > kMaxPixels) return 0;

    const Read first = readImage(path, 0x11, false);
    if (!first.ok) {
        if (readImage(path, 0xee, true).ok)
            finding("a file refused when read was read with its data checked apart");
        return 0;
    }
    if (!header.refusal.empty()) finding("a file the inspection refused was read");
    if (first.pixels.extent(0) != header.width || first.pixels.extent(1) != header.height)
        finding("the image read differs in size from its inspected header");
    churn();
    const Read second = readImage(path, 0xee, true);
    if (!second.ok) finding("the same bytes read once and failed the second time");
    if (second.pixels.extent(0) != first.pixels.extent(0) ||
        second.pixels.extent(1) != first.pixels.extent(1))
        finding("the same bytes read twice gave two sizes");
    const size_t floats = 3 * static_cast<size_t>(first.pixels.size());
    if (std::memcmp(first.pixels.data(), second.pixels.data(), floats * sizeof(float)) != 0)
        finding("the same bytes read twice gave different pixels (unset pixels)");
    if ((first.bytes.data() == nullptr) != (second.bytes.data() == nullptr) ||
        (first.bytes.data() != nullptr &&
         std::memcmp(first.bytes.data(), second.bytes.data(), floats) != 0))
        finding("the same bytes read twice gave different byte copies");
    return 0;
}
