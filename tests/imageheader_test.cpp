// The inspection of image files before the image library sees them: the format from the first
// bytes, the size the decoder will produce (orientation included), and the refusal of other
// kinds, damaged headers, pixel data shorter than declared and sizes over the limit.

#include "ovra/imageheader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovra/imageio.h"
#include "testutil.h"

namespace {

void put(std::string& s, std::uint32_t v, int bytes, bool little = true) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
        s.push_back(static_cast<char>((v >> shift) & 255));
    }
}

// A BMP header of w x h pixels (bits per pixel, compression), a grey colour table when
// bpp <= 8 (of `colours` entries, all when 0; else `masks`), then `pixels`.
std::string bmp(int w, int h, int bpp, int compression, const std::string& pixels,
                const std::string& masks = "", int colours = 0) {
    std::string table = masks;
    if (bpp <= 8)
        for (int i = 0; i < (colours > 0 ? colours : 1 << bpp); ++i) put(table, 0x010101u * i, 4);
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(table.size());
    std::string s = "BM";
    put(s, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put(s, 0, 4);
    put(s, offset, 4);
    put(s, 40, 4);
    put(s, static_cast<std::uint32_t>(w), 4);
    put(s, static_cast<std::uint32_t>(h), 4);
    put(s, 1, 2);
    put(s, bpp, 2);
    put(s, compression, 4);
    put(s, static_cast<std::uint32_t>(pixels.size()), 4);
    put(s, 0, 4);  // resolution
    put(s, 0, 4);
    put(s, static_cast<std::uint32_t>(colours), 4);
    put(s, 0, 4);
    return s + table + pixels;
}

// A little-endian TIFF whose first directory holds the given (tag, type, count, value) entries.
std::string tiff(std::initializer_list<std::array<std::uint32_t, 4>> entries) {
    std::string s("II*\0", 4);
    put(s, 8, 4);
    put(s, static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& e : entries) {
        put(s, e[0], 2);
        put(s, e[1], 2);
        put(s, e[2], 4);
        put(s, e[3], 4);
    }
    put(s, 0, 4);
    return s;
}

// A JPEG: an Exif block naming `orientation` (none when 0), a frame header of w x h, then (unless
// `scans` is empty) a scan header and `scans`, the data and any segments after it.
const std::string kScan("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
const std::string kEnd("\xff\xd9", 2);
// The first scan's data and a comment whose text holds an end-of-image marker's bytes.
const std::string kComment =
    std::string("\x12\x12\x12\xff\xfe\x00\x08" "ab\xff\xd9" "xy", 13);
// The first scan's data, a segment, and the header of a second scan.
const std::string kSecondScan = std::string("\x12\x12\x12\xff\xc4\x00\x03\xff", 8) + kScan;
std::string jpeg(int w, int h, int orientation,
                 const std::string& scans = std::string(4, '\x12') + kEnd) {
    std::string s("\xff\xd8", 2);
    if (orientation != 0) {
        std::string exif("Exif\0\0MM\0\x2a", 10);
        put(exif, 8, 4, false);
        put(exif, 1, 2, false);
        put(exif, 0x0112, 2, false);
        put(exif, 3, 2, false);
        put(exif, 1, 4, false);
        put(exif, static_cast<std::uint32_t>(orientation) << 16, 4, false);
        put(exif, 0, 4, false);
        s += std::string("\xff\xe1", 2);
        put(s, static_cast<std::uint32_t>(exif.size() + 2), 2, false);
        s += exif;
    }
    s += std::string("\xff\xc0\x00\x11\x08", 5);
    put(s, static_cast<std::uint32_t>(h), 2, false);
    put(s, static_cast<std::uint32_t>(w), 2, false);
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return scans.empty() ? s : s + kScan + scans;
}

// Scan data of n bytes with a stuffed byte every 1000 bytes, then the end of the image.
std::string longScan(std::size_t n) {
    std::string s(n, '\x12');
    for (std::size_t k = 999; k + 1 < n; k += 1000) s.replace(k, 2, "\xff\x00", 2);
    return s + kEnd;
}

// A GIF of w x h pixels with a global table of two colours, whose one image has the code size 2
// and the data sub-blocks `blocks` (then the terminator and the trailer).
std::string gif(int w, int h, const std::string& blocks) {
    std::string s("GIF89a", 6);
    put(s, static_cast<std::uint32_t>(w), 2);
    put(s, static_cast<std::uint32_t>(h), 2);
    s += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff,\0\0\0\0", 14);
    put(s, static_cast<std::uint32_t>(w), 2);
    put(s, static_cast<std::uint32_t>(h), 2);
    return s + std::string("\x00\x02", 2) + blocks + std::string("\x00;", 2);
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string s;
    put(s, static_cast<std::uint32_t>(data.size()), 4, false);
    const std::string body = type + data;
    put(s,
        static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))),
        4, false);
    return s.substr(0, 4) + body + s.substr(4);
}

// An 8-bit RGB PNG of w x h pixels whose (well-formed) compressed data holds `rows` rows, in one
// data chunk compressed at zlib's `level` (0: stored, as long as the rows); the last row has the
// filter type `lastFilter`. `check`: the compressed data's own checksum at its end is kept
// ('k'), damaged ('d') or left out ('-'). `chunk`: the data in chunks of at most that many bytes
// (0: one chunk).
std::string png(int w, int h, int rows, bool end = true, int level = Z_DEFAULT_COMPRESSION,
                char lastFilter = 0, char check = 'k', std::size_t chunk = 0) {
    std::string ihdr;
    put(ihdr, static_cast<std::uint32_t>(w), 4, false);
    put(ihdr, static_cast<std::uint32_t>(h), 4, false);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw(static_cast<std::size_t>(rows) * (1 + 3 * w), '\0');
    if (rows > 0) raw[static_cast<std::size_t>(rows - 1) * (1 + 3 * w)] = lastFilter;
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf n = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), level);
    packed.resize(n);
    if (check == 'd') packed.back() ^= 1;
    if (check == '-') packed.resize(n - 4);
    std::string data;
    const std::size_t step = chunk > 0 ? chunk : packed.size();
    for (std::size_t at = 0; at < packed.size(); at += step)
        data += pngChunk("IDAT", packed.substr(at, step));
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + data +
           (end ? pngChunk("IEND", "") : "");
}

ovra::ImageHeader inspect(const std::string& bytes) {
    ovra::MemorySource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return ovra::inspectImage(source);
}

}  // namespace

TEST(ImageHeader, FormatSizeAndRefusalComeFromTheContent) {
    const std::string row3(12, 'x');  // three 24-bit pixels with their padding
    auto runs = [](std::initializer_list<int> codes) {
        std::string s;
        for (int c : codes) s.push_back(static_cast<char>(c));
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* format;
        long long width, height;
        std::string refusal;  // a part of the refusal; empty: none
    } cases[] = {
        {"PNG", testutil::readFile(testutil::dataPath("chelsea_48x36.png")), "png", 48, 36, ""},
        {"PNG made here", png(5, 4, 4), "png", 5, 4, ""},
        {"PNG without its end chunk", png(5, 4, 4, false), "png", 5, 4, ""},
        {"PNG with rows missing from its data", png(5, 4, 3), "png", 5, 4,
         "PNG pixel data cut short: the image data does not hold every row of the declared 5 x 4"},
        {"PNG cut", png(5, 4, 4).substr(0, 50), "png", 5, 4, "PNG pixel data cut short"},
        // The decoder stops at either and leaves the rows after it unset.
        {"PNG with a row of an unknown filter type", png(5, 4, 4, true, Z_DEFAULT_COMPRESSION, 5),
         "png", 5, 4,
         "PNG pixel data damaged: a data chunk's checksum fails, the compressed data is damaged or a "
         "row's filter type"},
        {"PNG with a row of the last filter type", png(5, 4, 4, true, Z_DEFAULT_COMPRESSION, 4),
         "png", 5, 4, ""},
        {"PNG whose data chunk's checksum fails",
         [] {
             std::string s = png(5, 4, 4);
             s[s.size() - 12 - 1] ^= 1;  // the data chunk's checksum, before the end chunk
             return s;
         }(),
         "png", 5, 4, "PNG pixel data damaged"},
        // The decoder inflates past the last row up to the end of the compressed data when no
        // more output comes first: a damaged checksum there loses the last row.
        {"PNG whose compressed data's checksum fails",
         png(5, 4, 4, true, Z_DEFAULT_COMPRESSION, 0, 'd'), "png", 5, 4,
         "PNG pixel data damaged: a data chunk's checksum fails, the compressed data is damaged"},
        {"PNG whose compressed data ends without its checksum",
         png(5, 4, 4, true, Z_DEFAULT_COMPRESSION, 0, '-'), "png", 5, 4, ""},
        // More than 64 KiB of data in one chunk (read past the window of header bytes).
        {"PNG with a long data chunk", png(200, 120, 120, true, 0), "png", 200, 120, ""},
        {"PNG with a long data chunk missing a row", png(200, 120, 119, true, 0), "png", 200, 120,
         "PNG pixel data cut short"},
        {"PNG cut in a long data chunk", png(200, 120, 120, true, 0).substr(0, 70000), "png", 200,
         120, "PNG pixel data cut short"},
        // Many short data chunks, some across the ends of the header bytes' windows.
        {"PNG with its data in many chunks", png(200, 120, 120, true, 0, 0, 'k', 5000), "png", 200,
         120, ""},
        {"PNG with its data in many chunks, one damaged",
         [] {
             std::string s = png(200, 120, 120, true, 0, 0, 'k', 5000);
             s[70000] ^= 1;  // in the fourteenth data chunk, whose bytes span two windows
             return s;
         }(),
         "png", 200, 120, "PNG pixel data damaged"},
        {"PNG with its data in many chunks, cut",
         png(200, 120, 120, true, 0, 0, 'k', 5000).substr(0, 66000), "png", 200, 120,
         "PNG pixel data cut short"},
        {"GIF", testutil::readFile(testutil::dataPath("chelsea_48x36.gif")), "gif", 48, 36, ""},
        // The decoder gives what a cut image's data leaves out colour 0, but the data must be
        // long enough for the image's pixels (the k-th code of 3 bits after a clear code gives
        // at most k + 1 pixels: 16 bits at most 20).
        {"GIF made here", gif(1, 1, std::string("\x02\x44\x01", 3)), "gif", 1, 1, ""},
        {"GIF of as many pixels as its data may hold", gif(4, 5, std::string("\x02\x44\x01", 3)),
         "gif", 4, 5, ""},
        {"GIF of too little data for its size", gif(5, 5, std::string("\x02\x44\x01", 3)), "gif",
         5, 5,
         "GIF pixel data cut short: its first image's 2 bytes of data cannot hold 5 x 5 pixels"},
        // The decoder gives the pixels a cut image's data leaves out colour 0 without a word:
        // the data must end with its terminator within the file (trailing bytes after it are
        // not read).
        {"GIF cut in its data", gif(1, 1, std::string("\x02\x44\x01", 3)).substr(0, 32), "gif", 1,
         1, "GIF pixel data cut short: the file ends within its first image's data"},
        {"GIF cut before its terminator", gif(1, 1, std::string("\x02\x44\x01", 3)).substr(0, 33),
         "gif", 1, 1, "GIF pixel data cut short: the file ends within its first image's data"},
        {"GIF cut after its terminator", gif(1, 1, std::string("\x02\x44\x01", 3)).substr(0, 34),
         "gif", 1, 1, ""},
        {"GIF with trailing bytes", gif(1, 1, std::string("\x02\x44\x01", 3)) + "\x7f\xff", "gif",
         1, 1, ""},
        {"GIF cut in its data, too short for its size",
         gif(5, 4, std::string("\x02\x44\x01", 3)).substr(0, 32), "gif", 5, 4,
         "GIF pixel data cut short: its first image's 1 bytes of data cannot hold 5 x 4 pixels"},
        {"JPEG", jpeg(40, 30, 0), "jpeg", 40, 30, ""},
        {"JPEG turned by Exif", jpeg(40, 30, 6), "jpeg", 30, 40, ""},
        // Only the first APP1 segment can turn the image, whatever it holds.
        {"JPEG with Exif after an XMP block",
         std::string("\xff\xd8\xff\xe1\x00\x06<xmp", 10) + jpeg(40, 30, 6).substr(2), "jpeg", 40,
         30, ""},
        {"JPEG with Exif after an empty APP1",
         std::string("\xff\xd8\xff\xe1\x00\x02", 6) + jpeg(40, 30, 6).substr(2), "jpeg", 40, 30,
         ""},
        {"JPEG with Exif after another APPn",
         std::string("\xff\xd8\xff\xe2\x00\x02", 6) + jpeg(40, 30, 6).substr(2), "jpeg", 30, 40,
         ""},
        {"JPEG over the limit", jpeg(65000, 65000, 0), "jpeg", 65000, 65000,
         "65000 x 65000 pixels is larger than the limit"},
        {"JPEG without a frame", std::string("\xff\xd8\xff\xd9", 4), "jpeg", 0, 0,
         "damaged JPEG header (no frame header)"},
        // The decoder gives what a cut JPEG leaves out a grey without a word: the file must hold
        // its end-of-image marker (trailing bytes after it are not read). The first scan's data
        // is counted up to the next marker that is not a stuffed byte or a restart marker.
        {"JPEG cut in its data", jpeg(40, 30, 0, std::string(4, '\x12')), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        {"JPEG cut in its end-of-image marker",
         jpeg(40, 30, 0, std::string(4, '\x12') + "\xff"), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        {"JPEG of two scans cut in the second",
         jpeg(40, 30, 0, kSecondScan + "\x34\xff\x00\xff\xd0"), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        {"JPEG with trailing bytes", jpeg(40, 30, 0) + "\x00\xff\xff\x12", "jpeg", 40, 30, ""},
        {"JPEG with fill bytes before its end-of-image marker",
         jpeg(40, 30, 0, std::string(4, '\x12') + "\xff\xff\xd9\x00"), "jpeg", 40, 30, ""},
        {"JPEG with stuffed bytes and restart markers",
         jpeg(40, 30, 0, std::string("\x12\xff\x00\xff\xd0\xff\xff\xd1", 8) + kEnd), "jpeg", 40, 30,
         ""},
        {"JPEG of two scans", jpeg(40, 30, 0, kSecondScan + "\x34" + kEnd), "jpeg", 40, 30, ""},
        // Segments after the first scan are passed by their lengths: the end-of-image marker's
        // bytes within one (a comment's text) do not end the file.
        {"JPEG with a comment holding an end-of-image marker's bytes between its scans",
         jpeg(40, 30, 0, kComment + kScan + "\x34" + kEnd), "jpeg", 40, 30, ""},
        {"JPEG with a comment after its last scan", jpeg(40, 30, 0, kComment + kEnd), "jpeg", 40,
         30, ""},
        {"JPEG cut after a comment holding an end-of-image marker's bytes",
         jpeg(40, 30, 0, kComment + kScan + "\x34"), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        {"JPEG cut in a comment right after an end-of-image marker's bytes",
         jpeg(40, 30, 0, kComment.substr(0, kComment.size() - 2)), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        {"JPEG whose segment after the first scan runs past the end of the file",
         jpeg(40, 30, 0, std::string("\x12\x12\x12\xff\xfe\x01\x00", 7) + kEnd), "jpeg", 40, 30,
         "JPEG pixel data cut short: the file ends before its end-of-image marker"},
        // A Huffman code takes at least a bit a block in the first scan: 20 blocks of 8 x 8
        // pixels of the scan's component (sampled 2 x 2 in a frame of 40 x 30) need 3 bytes.
        {"JPEG of too little data for its blocks", jpeg(40, 30, 0, "\x12\x34" + kEnd), "jpeg", 40,
         30,
         "JPEG pixel data cut short: its first scan's 2 bytes cannot code the 20 blocks of 40 x 30 "
         "pixels"},
        {"JPEG of far too little data for its blocks", jpeg(4000, 4000, 0), "jpeg", 4000, 4000,
         "its first scan's 4 bytes cannot code the 250000 blocks"},
        // Data over many windows of the reader, with stuffed bytes on the way: 10^6 blocks need
        // 125000 bytes.
        {"JPEG of long data just enough for its blocks", jpeg(8000, 8000, 0, longScan(125000)),
         "jpeg", 8000, 8000, ""},
        {"JPEG of long data a byte short for its blocks", jpeg(8000, 8000, 0, longScan(124999)),
         "jpeg", 8000, 8000, "its first scan's 124999 bytes cannot code the 1000000 blocks"},
        {"TIFF", tiff({{{256, 3, 1, 7}}, {{257, 4, 1, 5}}}), "tiff", 7, 5, ""},
        {"TIFF turned", tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{274, 3, 1, 8}}}), "tiff", 5, 7,
         ""},
        {"TIFF orientation of two values",
         tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{274, 3, 2, 8}}}), "tiff", 7, 5, ""},
        {"TIFF width given twice", tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{256, 3, 1, 9}}}),
         "tiff", 7, 5, ""},
        // The decoder reads integer samples only (floating-point ones of 16 bits too are
        // refused), and no image of more than 32767 pixels a side.
        {"TIFF of floating-point samples",
         tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{258, 3, 1, 32}}, {{339, 3, 1, 3}}}), "tiff", 7,
         5, "TIFF of floating-point samples is not read: the decoder reads integer samples only"},
        {"TIFF of three floating-point samples",
         tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{339, 3, 2, 3 | 3 << 16}}}), "tiff", 7, 5,
         "TIFF of floating-point samples is not read"},
        {"TIFF of integer samples", tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{339, 3, 1, 2}}}),
         "tiff", 7, 5, ""},
        {"TIFF wider than the decoder reads", tiff({{{256, 4, 1, 32768}}, {{257, 3, 1, 1}}}),
         "tiff", 32768, 1,
         "32768 x 1 pixels is wider or taller than the decoder reads (at most 32767 pixels a "
         "side)"},
        {"TIFF turned taller than the decoder reads",
         tiff({{{256, 4, 1, 32768}}, {{257, 3, 1, 1}}, {{274, 3, 1, 6}}}), "tiff", 1, 32768,
         "1 x 32768 pixels is wider or taller than the decoder reads"},
        {"TIFF of the widest side read", tiff({{{256, 4, 1, 32767}}, {{257, 3, 1, 1}}}), "tiff",
         32767, 1, ""},
        {"TIFF tile over the limit",
         tiff({{{256, 3, 1, 7}}, {{257, 3, 1, 5}}, {{322, 4, 1, 60000}}, {{323, 4, 1, 60000}}}),
         "tiff", 0, 0, "a strip or tile of 60000 x 60000 pixels"},
        {"BMP", bmp(3, 2, 24, 0, row3 + row3), "bmp", 3, 2, ""},
        {"BMP cut", bmp(3, 2, 24, 0, row3 + row3.substr(0, 5)), "bmp", 3, 2,
         "BMP pixel data cut short: the header declares 3 x 2 pixels in 21 bytes, the file holds "
         "17"},
        {"BMP from the top", bmp(3, -2, 24, 0, row3 + row3), "bmp", 3, 2, ""},
        // Pixels of 1 and 4 bits: a file may end at the last byte of its last row's pixels
        // (the decoder leaves the pixels after the first of that byte unset, and they are
        // written afterwards; see ImageIO's tests), not before it.
        {"BMP of 1 bit with the last row's padding", bmp(3, 2, 1, 0, std::string(5, 'x') + '\0'),
         "bmp", 3, 2, ""},
        {"BMP of 1 bit ending at its last byte", bmp(3, 2, 1, 0, std::string(5, 'x')), "bmp", 3, 2,
         ""},
        {"BMP of 1 bit cut in its last row", bmp(3, 2, 1, 0, std::string(4, 'x')), "bmp", 3, 2,
         "BMP pixel data cut short: the header declares 3 x 2 pixels in 5 bytes, the file holds "
         "4"},
        {"BMP of 1 bit ending at a last byte of one pixel", bmp(9, 2, 1, 0, std::string(6, 'x')),
         "bmp", 9, 2, ""},
        {"BMP of 4 bits ending at its last byte", bmp(2, 2, 4, 0, std::string(5, 'x')), "bmp", 2,
         2, ""},
        {"BMP of 4 bits ending at a last byte of one pixel", bmp(3, 2, 4, 0, std::string(6, 'x')),
         "bmp", 3, 2, ""},
        {"BMP of 1 bit in rows without padding", bmp(32, 2, 1, 0, std::string(8, 'x')), "bmp",
         32, 2, ""},
        {"BMP of 4 bits in rows without padding", bmp(8, 2, 4, 0, std::string(8, 'x')), "bmp", 8,
         2, ""},
        {"BMP of 4 bits in rows without padding, cut", bmp(8, 2, 4, 0, std::string(7, 'x')),
         "bmp", 8, 2,
         "BMP pixel data cut short: the header declares 8 x 2 pixels in 8 bytes, the file holds "
         "7"},
        {"BMP of 1 bit without padding, one pixel in the last byte",
         bmp(25, 2, 1, 0, std::string(8, 'x')), "bmp", 25, 2, ""},
        // An index past a short colour table is refused also in the pixels the decoder leaves
        // unset (they are taken from the table).
        {"BMP of 4 bits ending at a last byte that names a colour past its table",
         bmp(8, 1, 4, 0, std::string("\x01\x23\x01\x29", 4), "", 9), "bmp", 8, 1,
         "BMP pixel of colour 9 outside its colour table of 9"},
        {"BMP run lengths", bmp(3, 2, 8, 1, runs({3, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 1})),
         "bmp", 3, 2, ""},
        {"BMP run lengths cut", bmp(3, 2, 8, 1, runs({3, 9, 0, 0, 2})), "bmp", 3, 2,
         "run-length data does not set every pixel"},
        {"BMP run lengths ending early", bmp(3, 2, 8, 1, runs({3, 9, 0, 0, 0, 1})), "bmp", 3, 2,
         "run-length data does not set every pixel"},
        {"BMP run lengths skipping", bmp(3, 2, 8, 1, runs({0, 2, 1, 0, 2, 9, 0, 0, 3, 9, 0, 1})),
         "bmp", 3, 2, "run-length data does not set every pixel"},
        {"BMP run past the row", bmp(3, 2, 8, 1, runs({4, 9, 0, 0, 3, 9, 0, 1})), "bmp", 3, 2,
         "run-length data does not set every pixel"},
        {"BMP index within a short colour table", bmp(3, 1, 8, 0, runs({0, 9, 1, 0}), "", 10),
         "bmp", 3, 1, ""},
        {"BMP index past a short colour table", bmp(3, 1, 8, 0, runs({0, 10, 1, 0}), "", 10), "bmp",
         3, 1, "BMP pixel of colour 10 outside its colour table of 10"},
        {"BMP run-length index past a short colour table",
         bmp(3, 1, 8, 1, runs({2, 3, 1, 12, 0, 1}), "", 10), "bmp", 3, 1,
         "run-length data does not set every pixel"},
        {"BMP colour mask of no bits",
         bmp(3, 2, 32, 3, std::string(24, '\0'), std::string(12, '\0')), "bmp", 3, 2,
         "BMP colour masks not read"},
        {"PPM", "P6\n# comment\n2 1\n255\n" + std::string(6, 'x'), "pnm", 2, 1, ""},
        {"PPM cut", "P6\n2 1\n255\n" + std::string(5, 'x'), "pnm", 2, 1,
         "PNM pixel data cut short"},
        {"PBM text", "P1 3 1 1 0 1", "pnm", 3, 1, ""},
        // The decoder refuses samples of two bytes, in text and in binary files alike.
        {"PGM of maximum value 255", "P5 2 1 255\n" + std::string(2, 'x'), "pnm", 2, 1, ""},
        {"PGM text of maximum value 256", "P2 2 1 256 0 256", "pnm", 2, 1,
         "PNM with a maximum value of 256 is not read: the decoder reads samples of 8 bits only"},
        {"PPM text of maximum value 1000", "P3 1 1 1000 0 500 1000", "pnm", 1, 1,
         "PNM with a maximum value of 1000 is not read"},
        {"PGM of maximum value 65535", "P5 2 1 65535\n" + std::string(4, 'x'), "pnm", 2, 1,
         "PNM with a maximum value of 65535 is not read"},
        {"PPM of maximum value 4095, cut", "P6 2 1 4095\n" + std::string(3, 'x'), "pnm", 2, 1,
         "PNM with a maximum value of 4095 is not read"},
        {"PPM of maximum value 65536", "P6 2 1 65536\n" + std::string(12, 'x'), "pnm", 0, 0,
         "damaged PNM header"},
        // The pixel data starts after the byte that ends the last number: a comment there
        // would be read as pixels.
        {"PGM with a comment right after its maximum value",
         "P5 2 1 255#c\n" + std::string(2, 'x'), "pnm", 0, 0,
         "damaged PNM header (a comment right after its last number, whose text the decoder "
         "would read as pixel data)"},
        {"PBM with a comment right after its height", "P4 8 1#c\n" + std::string(1, 'x'),
         "pnm", 0, 0, "damaged PNM header (a comment right after its last number"},
        {"PPM text with a letter after its maximum value", "P3 1 1 255x 1 2 3\n", "pnm", 0, 0,
         "damaged PNM header (no white space after its last number)"},
        {"PGM over the limit", "P5 60000 60000 255\n", "pnm", 60000, 60000,
         "is larger than the limit"},
        {"PBM taller than the decoder reads", "P4 1 32768\n" + std::string(32768, 'x'), "pnm", 1,
         32768, "1 x 32768 pixels is wider or taller than the decoder reads"},
        {"PNG wider than the decoder reads", png(32768, 1, 1), "png", 32768, 1,
         "32768 x 1 pixels is wider or taller than the decoder reads"},
        {"PNG of the widest side read", png(32767, 1, 1), "png", 32767, 1, ""},
        {"BMP taller than the decoder reads", bmp(1, 32768, 24, 0, std::string(4 * 32768, 'x')),
         "bmp", 1, 32768, "1 x 32768 pixels is wider or taller than the decoder reads"},
        {"JPEG wider than the decoder reads", jpeg(32768, 8, 0, longScan(512)), "jpeg", 32768, 8,
         "32768 x 8 pixels is wider or taller than the decoder reads"},
        {"GIF wider than the decoder reads", gif(32768, 1, std::string("\x02\x44\x01", 3)), "gif",
         32768, 1, "32768 x 1 pixels is wider or taller than the decoder reads"},
        {"XPM crash input", " XPM */\"2 2 2 1\",n", "", 0, 0, "an XPM image is not read"},
        {"gzip", std::string("\x1f\x8b\x08\x00", 4), "", 0, 0,
         "a gzip-compressed file is not read"},
        {"PAM", "P7\nWIDTH 1\n", "", 0, 0, "a PAM image is not read"},
        {"text", "just text\n", "", 0, 0,
         "not an image in a format read (formats read: PNG, JPEG, GIF, TIFF, BMP, PNM (P1-P6))"},
        {"empty", "", "", 0, 0, "not an image in a format read"},
        // A file that ends within the signature of a format read is that format, cut short.
        {"PNG signature cut", "\x89PNG", "png", 0, 0, "damaged PNG header (cut short)"},
        {"JPEG signature cut", "\xff\xd8", "jpeg", 0, 0, "damaged JPEG header (cut short)"},
        {"TIFF signature cut", std::string("MM\0", 3), "tiff", 0, 0,
         "damaged TIFF header (cut short)"},
        {"PNM signature cut", "P5", "pnm", 0, 0, "damaged PNM header (cut short)"},
        // A PNM magic number without the blank after it: a damaged header, or a text that starts
        // so (a list of a camera's "P1000001.JPG" names).
        {"PNM magic number without its blank", "P310 2 255\n1 2 3 4 5 6\n", "pnm", 0, 0,
         "damaged PNM header (no blank after its magic number P3)"},
        {"PBM magic number without its blank", "P1000001.JPG\n", "pnm", 0, 0,
         "damaged PNM header (no blank after its magic number P1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ovra::ImageHeader h = inspect(c.bytes);
        EXPECT_EQ(h.format, c.format);
        if (c.width > 0) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
        }
        if (c.refusal.empty())
            EXPECT_EQ(h.refusal, "");
        else
            EXPECT_NE(h.refusal.find(c.refusal), std::string::npos) << h.refusal;
        EXPECT_FALSE(h.pixelDataUnchecked);
        // With the pixel data's check left for later, only a PNG's inflated data is left out of
        // the cases here (a PNM's samples are, see PnmSamplesOverTheMaximumValueAreRefused), and
        // the later check gives the refusal the whole inspection gives.
        const ovra::MemorySource source(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                        c.bytes.size());
        const ovra::ImageHeader later = ovra::inspectImage(source, ovra::PixelData::Later);
        EXPECT_EQ(later.format, h.format);
        EXPECT_EQ(later.width, h.width);
        EXPECT_EQ(later.height, h.height);
        const bool dataLeft = h.format == "png" && h.refusal.rfind("PNG pixel data", 0) == 0;
        EXPECT_EQ(later.refusal, dataLeft ? "" : h.refusal);
        EXPECT_EQ(later.pixelDataUnchecked, h.format == "png" && (h.refusal.empty() || dataLeft));
        EXPECT_EQ(ovra::pixelDataRefusal(source, later), dataLeft ? h.refusal : "");
        EXPECT_EQ(ovra::pixelDataRefusal(source, h), "");
    }
    // A PNM magic number without its blank gets no kind: whether such a file is an image is
    // left to its name.
    EXPECT_EQ(inspect("P1000001.JPG\n").kind, "");
    EXPECT_EQ(inspect("P1 1 1 0\n").kind, "PNM");
}

TEST(ImageHeader, ReadableCasesReadAtTheInspectedSize) {
    testutil::TempDir dir;
    const std::string row3(12, 'x');
    const std::pair<const char*, std::string> files[] = {
        {"a.bmp", bmp(3, 2, 24, 0, row3 + row3)},
        {"rle", bmp(3, 2, 8, 1, std::string("\3\x09\0\0\0\3\1\2\3\0\0\0\0\1", 14))},
        {"bits.bmp", bmp(3, 2, 1, 0, std::string(5, 'x') + '\0')},
        {"a.ppm", "P6\n# comment\n2 1\n255\n" + std::string(6, 'x')},
        {"a.png", testutil::readFile(testutil::dataPath("chelsea_48x36.png"))},
        {"b.png", png(5, 4, 4)},
        {"c.png", png(5, 4, 4, true, Z_DEFAULT_COMPRESSION, 0, '-')},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        const ovra::ImageHeader h = inspect(f.second);
        ASSERT_EQ(h.refusal, "");
        testutil::writeFile(dir.file(f.first), f.second);
        ovra::ColorImage image;
        ovra::ImageIO::read(dir.file(f.first), image);
        EXPECT_EQ(image.extent(0), h.width);
        EXPECT_EQ(image.extent(1), h.height);
    }
}

// The samples of a PNM against the maximum value its header declares. The decoder scales a
// sample into a byte without bounding it (130 of a maximum value of 100 reads as 75), and in a
// text file takes any byte after a sample for a separator ("2.5" reads as 2 and 5): such files are
// refused, by the whole inspection and by the check left for later alike, and every other one
// reads its samples scaled to 0..255 as before. Binary samples of a maximum value of 255 and
// bitmaps cannot exceed it and are not read through.
TEST(ImageHeader, PnmSamplesOverTheMaximumValueAreRefused) {
    const std::string damaged = "PNM pixel data damaged: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;    // empty: read
        std::vector<int> read;  // the components read, one a pixel for grey files
        bool samplesChecked;    // whether the samples are read through (left for later)
    };
    const Case cases[] = {
        {"P5 up to its maximum value",
         std::string("P5\n3 1\n100\n\x00\x32\x64", 14),
         "",
         {0, 127, 255},
         true},
        {"P5 one over its maximum value",
         std::string("P5\n3 1\n100\n\x00\x32\x65", 14),
         damaged + "the sample 101 of pixel (2, 0) is over the maximum value of 100 the header "
                   "declares",
         {},
         true},
        {"P6 of maximum value 1",
         std::string("P6\n2 1\n1\n\x00\x01\x01\x01\x00\x01", 15),
         "",
         {0, 255, 255, 255, 0, 255},
         true},
        {"P6 of maximum value 1 with a 2",
         std::string("P6\n2 1\n1\n\x00\x01\x01\x01\x02\x01", 15),
         damaged + "the sample 2 of pixel (1, 0) is over the maximum value of 1",
         {},
         true},
        {"P5 of maximum value 254 with a 255",
         "P5\n1 2\n254\n\xfe\xff",
         damaged + "the sample 255 of pixel (0, 1) is over the maximum value of 254",
         {},
         true},
        // Past the first of the chunks the binary samples are read in.
        {"P5 of 600 x 500 pixels, the last one over",
         "P5\n600 500\n200\n" + std::string(600 * 500 - 1, '\xc8') + '\xc9',
         damaged + "the sample 201 of pixel (599, 499) is over the maximum value of 200",
         {},
         true},
        {"P5 of maximum value 255", std::string("P5\n2 1\n255\n\x00\xff", 13), "", {0, 255}, false},
        {"P6 of maximum value 255", "P6\n1 1\n255\n\xff\x80\x01", "", {255, 128, 1}, false},
        {"P5 of two-byte samples",
         "P5\n2 1\n1000\n\x03\xe8\x03\xe9",
         "PNM with a maximum value of 1000 is not read",
         {},
         false},
        {"P1", "P1\n2 1\n0 1\n", "", {255, 0}, false},
        {"P2 up to its maximum value", "P2\n3 1\n100\n0 50 100\n", "", {0, 127, 255}, true},
        {"P2 one over its maximum value",
         "P2\n3 1\n100\n0 50 101\n",
         damaged + "the sample 101 of pixel (2, 0) is over the maximum value of 100",
         {},
         true},
        {"P3 up to its maximum value",
         "P3\n2 1\n100\n100 0 50\n1 2 3\n",
         "",
         {255, 0, 127, 2, 5, 7},
         true},
        {"P3 with a green one over",
         "P3\n2 1\n100\n100 0 50\n1 101 3\n",
         damaged + "the sample 101 of pixel (1, 0) is over the maximum value of 100",
         {},
         true},
        // Text samples can exceed a maximum value of 255 as well.
        {"P2 of maximum value 255", "P2\n2 1\n255\n0 255\n", "", {0, 255}, true},
        {"P2 of maximum value 255 with a 256",
         "P2\n2 1\n255\n0 256\n",
         damaged + "the sample 256 of pixel (1, 0) is over the maximum value of 255",
         {},
         true},
        {"P2 with a sample of 21 digits",
         "P2\n1 1\n255\n999999999999999999999\n",
         damaged + "the sample 99999999999999999999... of pixel (0, 0) is over",
         {},
         true},
        // What separates text samples: white space and comments, a comment also right after
        // the last sample, or right after another when its text is white space up to its end.
        // A file may end right after its last sample's digits, or within a comment.
        {"P2 whose last sample ends the file", "P2\n3 1\n100\n0 50 100", "", {0, 127, 255}, true},
        {"P3 whose last sample ends the file",
         "P3\n2 1\n100\n100 0 50\n1 2 3",
         "",
         {255, 0, 127, 2, 5, 7},
         true},
        {"P1 whose last bit ends the file", "P1\n3 1\n0 1 1", "", {255, 0, 0}, false},
        {"P2 ending in a comment without its line end", "P2\n2 1\n255\n7 9 #c", "", {7, 9}, true},
        {"P2 with comments",
         "P2\n4 1\n255\n# c\n10 #x 5\n\t20\r\n\f30#\n40# c\n",
         "",
         {10, 20, 30, 40},
         true},
        {"P2 with 2.5",
         "P2\n3 1\n255\n2.5 7\n",
         damaged + "the sample 2 of pixel (0, 0) is followed by '.', not by white space",
         {},
         true},
        {"P2 ending in 2.5",
         "P2\n2 1\n255\n1 2.5\n",
         damaged + "the sample 2 of pixel (1, 0) is followed by '.'",
         {},
         true},
        {"P3 with a comma",
         "P3\n1 1\n255\n1,2 3\n",
         damaged + "the sample 1 of pixel (0, 0) is followed by ','",
         {},
         true},
        {"P2 with a comment right after a sample",
         "P2\n3 1\n255\n10# 5\n20 30\n",
         damaged + "the sample 10 of pixel (0, 0) is followed by a comment without white space "
                   "between them, whose text the decoder would read as pixel data",
         {},
         true},
    };
    testutil::TempDir dir;
    // Runs the parts in turn, the data's check first.
    const ovra::ImageIO::Spread backwards = [](int parts, const std::function<void(int)>& part) {
        for (int k = parts - 1; k >= 0; --k) part(k);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ovra::ImageHeader h = inspect(c.bytes);
        EXPECT_EQ(h.format, "pnm");
        if (c.refusal.empty())
            EXPECT_EQ(h.refusal, "");
        else
            EXPECT_EQ(h.refusal.find(c.refusal), 0u) << h.refusal;
        const ovra::MemorySource source(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                        c.bytes.size());
        const ovra::ImageHeader later = ovra::inspectImage(source, ovra::PixelData::Later);
        EXPECT_EQ(later.pixelDataUnchecked, c.samplesChecked);
        EXPECT_EQ(later.refusal, c.samplesChecked ? "" : h.refusal);
        EXPECT_EQ(ovra::pixelDataRefusal(source, later), c.samplesChecked ? h.refusal : "");

        const std::string file = dir.file("image");
        testutil::writeFile(file, c.bytes);
        for (const bool spread : {false, true}) {
            SCOPED_TRACE(spread ? "spread" : "on the calling thread");
            ovra::ColorImage image;
            const auto read = [&] {
                if (spread)
                    ovra::ImageIO::read(file, image, backwards);
                else
                    ovra::ImageIO::read(file, image);
            };
            if (!c.refusal.empty()) {
                EXPECT_EQ(testutil::exceptionWhat(read),
                          "Exception: Unable to read image: " + file + "\t[ in ImageOp::read ]");
                continue;
            }
            read();
            const int channels = c.bytes[1] == '3' || c.bytes[1] == '6' ? 3 : 1;
            ASSERT_EQ(static_cast<std::size_t>(image.size() * channels), c.read.size());
            for (int x = 0; x < image.extent(0); ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(image(x, 0)[k], c.read[x * channels + (channels == 3 ? k : 0)])
                        << "pixel " << x << " component " << k;
        }
    }
}
