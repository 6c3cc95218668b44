// The code of ovra/imageheader.h: what an image file's first bytes say about it, read before the
// image library sees the file.

#include "ovra/imageheader.h"

#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "ovra/extendborder.h"

namespace ovra {

const char* const kImageFormatsRead = "PNG, JPEG, GIF, TIFF, BMP, PNM (P1-P6)";

bool hasImageExtension(const std::string& file) {
    static const char* const kExtensions[] = {"png",  "jpg", "jpeg", "jpe", "jfif", "gif", "tif",
                                              "tiff", "bmp", "pnm",  "ppm", "pgm",  "pbm"};
    const std::string::size_type dot = file.find_last_of('.');
    if (dot == std::string::npos || file.find('/', dot) != std::string::npos) return false;
    const char* ext = file.c_str() + dot + 1;
    for (const char* known : kExtensions)
        if (::strcasecmp(ext, known) == 0) return true;
    return false;
}

bool isTextByte(unsigned char c) {
    return !((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') ||
             c == 0x7f);
}

std::string imageSizeRefusal(long long width, long long height) {
    if (imageBytes(width, height, kReadPixelBytes) <= kMaxBuiltImageBytes) return std::string();
    std::ostringstream msg;
    msg << width << " x " << height << " pixels is larger than the limit of " << kMaxBuiltImageBytes
        << " bytes (" << kReadPixelBytes << " bytes a pixel)";
    return msg.str();
}

std::size_t MemorySource::readAt(long long offset, unsigned char* out, std::size_t n) const {
    if (offset < 0 || static_cast<unsigned long long>(offset) >= size_) return 0;
    const std::size_t k = std::min(n, size_ - static_cast<std::size_t>(offset));
    std::memcpy(out, data_ + offset, k);
    return k;
}

std::size_t FdSource::readAt(long long offset, unsigned char* out, std::size_t n) const {
    if (offset < 0 || offset >= size_) return 0;
    n = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(n), size_ - offset));
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

namespace {

// Byte-wise access through a window of the source, so that walks over many small blocks
// (JPEG markers, run-length codes) cost a read per window, not per byte.
class Bytes {
public:
    explicit Bytes(const ByteSource& source) : source_(source), size_(source.size()) {}

    long long size() const { return size_; }

    // The byte at pos, or -1 past the end.
    int at(long long pos) {
        if (pos < 0 || pos >= size_) return -1;
        if (pos < start_ || pos >= start_ + static_cast<long long>(window_.size())) {
            window_.resize(kWindow);
            window_.resize(source_.readAt(pos, window_.data(), kWindow));
            start_ = pos;
            if (window_.empty()) return -1;
        }
        return window_[static_cast<std::size_t>(pos - start_)];
    }

    // The position of the first byte from pos on that equals value, or size() when none does.
    long long find(long long pos, unsigned char value) {
        for (pos = std::max(pos, 0LL); at(pos) >= 0;) {
            const unsigned char* from = window_.data() + (pos - start_);
            const std::size_t left = window_.size() - static_cast<std::size_t>(pos - start_);
            const void* hit = std::memchr(from, value, left);
            if (hit) return pos + (static_cast<const unsigned char*>(hit) - from);
            pos += static_cast<long long>(left);
        }
        return size_;
    }

    // Copies n bytes at pos into out; false when they are not all there.
    bool get(long long pos, unsigned char* out, std::size_t n) {
        // Long runs (a PNG's image data) are read straight from the source.
        if (n > kWindow) return pos >= 0 && source_.readAt(pos, out, n) == n;
        // Shorter ones (a PNG's data chunks are mostly 8 KiB) window by window.
        while (n > 0) {
            if (at(pos) < 0) return false;  // (makes the window hold pos)
            const std::size_t offset = static_cast<std::size_t>(pos - start_);
            const std::size_t k = std::min(n, window_.size() - offset);
            std::memcpy(out, window_.data() + offset, k);
            out += k;
            pos += static_cast<long long>(k);
            n -= k;
        }
        return true;
    }

    // Unsigned integers of 2 and 4 bytes at pos, big- or little-endian; -1 when cut off.
    long long u16(long long pos, bool little) {
        unsigned char b[2];
        if (!get(pos, b, 2)) return -1;
        return little ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1];
    }
    long long u32(long long pos, bool little) {
        unsigned char b[4];
        if (!get(pos, b, 4)) return -1;
        const std::uint32_t v = little
                                    ? (std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                       (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24))
                                    : ((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                       (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]));
        return v;
    }

private:
    static const std::size_t kWindow = 65536;
    const ByteSource& source_;
    long long size_;
    long long start_ = 0;
    std::vector<unsigned char> window_;
};

// The bytes of a source from a position on, one after the other, read a chunk at a time.
class ByteStream {
public:
    ByteStream(Bytes& b, long long pos) : b_(b), next_(pos) {}

    // The next byte, or -1 past the end.
    int get() { return p_ < end_ ? *p_++ : refill(); }

    // The position of the byte get() gives next.
    long long pos() const { return next_ - (end_ - p_); }

private:
    int refill() {
        const long long left = b_.size() - next_;
        if (left <= 0) return -1;
        // (Chunks longer than Bytes' window are read straight from the source.)
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, kChunk));
        chunk_.resize(n);
        if (!b_.get(next_, chunk_.data(), n)) return -1;
        next_ += static_cast<long long>(n);
        p_ = chunk_.data();
        end_ = p_ + n;
        return *p_++;
    }

    static constexpr long long kChunk = 1 << 18;
    Bytes& b_;
    long long next_;  // the position of the byte after the chunk
    std::vector<unsigned char> chunk_;
    const unsigned char* p_ = nullptr;
    const unsigned char* end_ = nullptr;
};

bool startsWith(const unsigned char* head, std::size_t n, const char* sig, std::size_t len) {
    return n >= len && std::memcmp(head, sig, len) == 0;
}

std::string sizeText(long long w, long long h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// The largest side of an image the decoder reads (it refuses any image of a longer one).
const long long kMaxDecodedSide = 32767;

// Sets the declared size and the size refusal (bound: the largest extent the decoder may work
// on, at least the produced size; the side limit holds for the produced size).
void setSize(ImageHeader& h, long long w, long long ht, long long boundW, long long boundH) {
    h.width = w;
    h.height = ht;
    h.refusal = imageSizeRefusal(std::max(w, boundW), std::max(ht, boundH));
    if (h.refusal.empty() && (w > kMaxDecodedSide || ht > kMaxDecodedSide))
        h.refusal = sizeText(w, ht) +
                    " pixels is wider or taller than the decoder reads (at most " +
                    std::to_string(kMaxDecodedSide) + " pixels a side)";
}

void damaged(ImageHeader& h, const std::string& what) {
    h.width = 0;
    h.height = 0;
    h.refusal = "damaged " + h.kind + " header" + (what.empty() ? "" : " (" + what + ")");
}

// ---------------------------------------------------------------- PNG

// The rows of filtered pixel data of a PNG image of w x ht pixels of `bits` bits, pass after
// pass (seven passes when interlaced), each a filter type byte and its pixels' bytes.
class PngRows {
public:
    PngRows(long long w, long long ht, long long bits, bool interlaced) : bits_(bits) {
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        if (!interlaced) {
            add(w, ht);
            return;
        }
        for (const auto& p : pass) add((w - p[0] + p[2] - 1) / p[2], (ht - p[1] + p[3] - 1) / p[3]);
    }
    // Bytes of all rows.
    long long bytes() const {
        long long total = 0;
        for (const Pass& p : passes_) total += p.rows * p.length;
        return total;
    }
    // Whether the bytes at offsets from .. from + n - 1 of the rows (handed in increasing order,
    // without gaps) hold only the filter types 0 to 4 where a row starts.
    bool filtersValid(const unsigned char* data, long long from, long long n) {
        while (pass_ < passes_.size() && next_ < from + n) {
            if (data[next_ - from] > 4) return false;
            next_ += passes_[pass_].length;
            if (++row_ == passes_[pass_].rows) {
                ++pass_;
                row_ = 0;
            }
        }
        return true;
    }

private:
    struct Pass {
        long long rows, length;
    };
    void add(long long cols, long long rows) {
        if (cols > 0 && rows > 0) passes_.push_back({rows, 1 + (cols * bits_ + 7) / 8});
    }
    long long bits_;
    std::vector<Pass> passes_;
    std::size_t pass_ = 0;
    long long row_ = 0, next_ = 0;
};

// Samples a pixel of a PNG's colour type holds; 0 for a type the format does not define.
int pngChannels(int colour) {
    return colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
}

// What a PNG's image data holds for the rows the header declares.
enum class PngData { Whole, CutShort, Damaged };

// Whether the PNG's image data gives every row of `rows` as the decoder takes it. The chunks from
// the first after the header up to the end of the image data must be whole in the file, each data
// chunk's checksum must match, and the data must inflate to every row, each starting with a filter
// type the format defines, and on past the last row without an error until it gives one more byte
// or ends. The decoder accepts image data that ends early (a cut file, or a short compressed
// stream) and stops at a data chunk whose checksum fails or at a row of an unknown filter type,
// leaving the rows it did not get unset; and it inflates past each row as far as the data goes
// without giving more, so that an error there (the compressed data's own checksum at its end, or
// a damaged block header) loses the last row too.
PngData pngData(Bytes& b, PngRows& rows) {
    const long long need = rows.bytes();
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return PngData::CutShort;
    std::vector<unsigned char> in, out(65536);
    long long pos = 8, got = 0;
    bool seenData = false, damaged = false;
    for (;;) {
        const long long length = b.u32(pos, false), type = b.u32(pos + 4, false);
        if (length < 0 || type < 0 || length > 0x7fffffff || pos + 12 + length > b.size()) break;
        const bool data = type == 0x49444154;  // IDAT
        if (!data && seenData) break;          // the image data is over
        if (type == 0x49454E44) break;         // IEND
        if (data) {
            seenData = true;
            in.resize(static_cast<std::size_t>(length) + 4);
            if (!b.get(pos + 4, in.data(), in.size())) break;
            const uLong crc = crc32(0, in.data(), static_cast<uInt>(length) + 4);
            if (crc != static_cast<uLong>(b.u32(pos + 8 + length, false))) {
                damaged = true;
                break;
            }
            z.next_in = in.data() + 4;
            z.avail_in = static_cast<uInt>(length);
            int rc = Z_OK;
            while (rc == Z_OK && got <= need && (z.avail_in > 0 || z.avail_out == 0)) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                const long long n = static_cast<long long>(out.size() - z.avail_out);
                if (got < need && !rows.filtersValid(out.data(), got, std::min(n, need - got)))
                    damaged = true;
                got += n;
                if (damaged) break;
            }
            if (damaged) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
                damaged = got >= need;  // short of the rows: cut short
                break;
            }
            if (rc == Z_STREAM_END || got > need) break;
        }
        pos += 12 + length;
    }
    inflateEnd(&z);
    if (damaged) return PngData::Damaged;
    return got >= need ? PngData::Whole : PngData::CutShort;
}

// The refusal of a PNG whose header passed (width w, height ht, as its IHDR declares them)
// for image data shorter than the header declares or damaged; empty when it is whole.
std::string pngDataRefusal(Bytes& b, long long w, long long ht) {
    const int depth = b.at(24), colour = b.at(25), interlace = b.at(28);
    PngRows rows(w, ht, static_cast<long long>(depth) * pngChannels(colour), interlace == 1);
    const PngData data = pngData(b, rows);
    if (data == PngData::Whole) return std::string();
    if (data == PngData::Damaged)
        return "PNG pixel data damaged: a data chunk's checksum fails, the compressed data is "
               "damaged or a row's filter type is unknown, so not every row of the declared " +
               sizeText(w, ht) + " pixels can be read";
    return "PNG pixel data cut short: the image data does not hold every row of the declared " +
           sizeText(w, ht) + " pixels";
}

void inspectPng(Bytes& b, ImageHeader& h, PixelData check) {
    if (b.u32(8, false) != 13 || b.u32(12, false) != 0x49484452) return damaged(h, "no IHDR");
    const long long w = b.u32(16, false), ht = b.u32(20, false);
    const int depth = b.at(24), colour = b.at(25), interlace = b.at(28);
    if (w < 0 || ht < 0 || interlace < 0) return damaged(h, "cut short");
    if (w == 0 || ht == 0 || w > 0x7fffffff || ht > 0x7fffffff) return damaged(h, "size");
    if (pngChannels(colour) == 0 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) || interlace > 1)
        return damaged(h, "pixel format");
    setSize(h, w, ht, 0, 0);
    if (!h.refusal.empty()) return;
    if (check == PixelData::Later)
        h.pixelDataUnchecked = true;
    else
        h.refusal = pngDataRefusal(b, w, ht);
}

// ---------------------------------------------------------------- JPEG

// The orientation an Exif block (the data of an APP1 segment, at most its first 256 bytes as
// the decoder keeps them) asks for; 0 when it names none.
int exifOrientation(const unsigned char* d, std::size_t n) {
    if (n < 14 || std::memcmp(d, "Exif", 4) != 0) return 0;
    const unsigned char* t = d + 6;
    const std::size_t tn = n - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    auto u16 = [&](std::size_t p) -> unsigned {
        return little ? t[p] | (t[p + 1] << 8) : (t[p] << 8) | t[p + 1];
    };
    auto u32 = [&](std::size_t p) -> std::uint32_t {
        return little ? (std::uint32_t(u16(p + 2)) << 16) | u16(p)
                      : (std::uint32_t(u16(p)) << 16) | u16(p + 2);
    };
    if (u16(2) != 42) return 0;
    const std::uint32_t ifd = u32(4);
    if (ifd > tn || tn - ifd < 2) return 0;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (e + 12 > tn) break;
        // One SHORT value, of which the decoder keeps the low byte.
        if (u16(e) == 0x0112) return u16(e + 2) == 3 && u32(e + 4) == 1 ? u16(e + 8) & 255 : 0;
    }
    return 0;
}

// Where the entropy-coded data (with its stuffed bytes, restart markers and fill bytes) or the
// garbage that starts at pos ends: the position of the first byte of the next marker (its first
// fill byte), or the end of the file.
long long jpegDataEnd(Bytes& b, long long pos) {
    for (;;) {
        pos = b.find(pos, 0xFF);
        const long long end = pos;
        int c = b.at(pos);
        while (c == 0xFF) c = b.at(++pos);
        if (c < 0 || (c != 0x00 && c != 0x01 && !(c >= 0xD0 && c <= 0xD7)))
            return std::min(end, b.size());
        ++pos;
    }
}

// Whether an end-of-image marker follows the marker at pos (trailing bytes after it are
// allowed). The file is walked as the decoder reads it: each marker segment is passed by its
// length, so that the bytes of a segment after the first scan (a comment, tables, an
// application's data) are never taken for the marker, then the entropy-coded data of a scan
// or the garbage after a segment up to the next marker.
bool jpegEnds(Bytes& b, long long pos) {
    for (;;) {
        int c = b.at(pos);
        while (c == 0xFF) c = b.at(++pos);
        if (c < 0 || c == 0xD8) return false;
        if (c == 0xD9) return true;
        const long long length = b.u16(pos + 1, false);
        if (length < 2) return false;
        pos = jpegDataEnd(b, pos + 1 + length);
    }
}

// The 8 x 8 blocks the first scan of a frame of w x ht pixels codes: the components of the scan
// (its header at scan: length, count, then selector and tables per component) with the sampling
// factors of the frame (its header at frame: length, precision, height, width, count, then
// identifier, factors and table per component); 0 when either is damaged.
long long jpegFirstScanBlocks(Bytes& b, long long frame, long long scan, long long w, long long ht) {
    const int count = b.at(frame + 7);
    if (count < 1 || count > 4) return 0;
    int id[4], hf[4], vf[4], hmax = 1, vmax = 1;
    for (int i = 0; i < count; ++i) {
        id[i] = b.at(frame + 8 + 3 * i);
        const int factors = b.at(frame + 9 + 3 * i);
        hf[i] = factors >> 4;
        vf[i] = factors & 15;
        if (factors < 0 || hf[i] < 1 || hf[i] > 4 || vf[i] < 1 || vf[i] > 4) return 0;
        hmax = std::max(hmax, hf[i]);
        vmax = std::max(vmax, vf[i]);
    }
    const int inScan = b.at(scan + 2);
    if (inScan < 1 || inScan > count) return 0;
    long long perMcu = 0;
    int only = -1;
    for (int k = 0; k < inScan; ++k) {
        const int sel = b.at(scan + 3 + 2 * k);
        int i = 0;
        while (i < count && id[i] != sel) ++i;
        if (sel < 0 || i == count) return 0;
        perMcu += hf[i] * vf[i];
        only = i;
    }
    auto up = [](long long a, long long d) { return (a + d - 1) / d; };
    if (inScan == 1)  // one component: its own blocks, not whole units
        return up(up(w * hf[only], hmax), 8) * up(up(ht * vf[only], vmax), 8);
    return up(w, 8 * hmax) * up(ht, 8 * vmax) * perMcu;
}

void inspectJpeg(Bytes& b, ImageHeader& h, PixelData) {
    long long pos = 2;
    long long w = -1, ht = -1;
    int orientation = 0;
    bool app1Seen = false, scan = false, arithmetic = false;
    long long frameAt = -1;
    for (;;) {
        // Garbage before a marker is skipped, as the decoder does; so are fill bytes.
        int c = b.at(pos);
        while (c >= 0 && c != 0xFF) c = b.at(++pos);
        while (c == 0xFF) c = b.at(++pos);
        if (c < 0) break;
        const int marker = c;
        ++pos;
        if (marker == 0x00) continue;  // a stuffed byte, not a marker
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        scan = marker == 0xDA;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) break;
        const long long length = b.u16(pos, false);
        if (length < 2) break;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (w >= 0) break;  // a second frame header: the decoder stops there
            frameAt = pos;
            arithmetic = marker >= 0xC9;
            ht = b.u16(pos + 3, false);
            w = b.u16(pos + 5, false);
            if (w < 0 || ht < 0) break;
        } else if (marker == 0xE1 && !app1Seen) {
            // The decoder looks at the first APP1 segment only, whatever it holds: an Exif
            // block after an empty, XMP or damaged APP1 turns nothing.
            app1Seen = true;
            unsigned char data[256];
            const std::size_t n = static_cast<std::size_t>(std::min<long long>(length - 2, 256));
            if (b.get(pos + 2, data, n)) orientation = exifOrientation(data, n);
        }
        pos += length;
    }
    if (w < 0) return damaged(h, "no frame header");
    if (w == 0 || ht == 0) return damaged(h, "empty frame");
    // The decoder gives what the data leaves out of a cut file a defined grey, but a header must
    // not make it build a large image out of a few bytes: Huffman codes take at least a bit a
    // block in the first scan (its DC values). (Arithmetic codes have no such bound.)
    const long long blocks = scan ? jpegFirstScanBlocks(b, frameAt, pos, w, ht) : 0;
    if (orientation >= 5 && orientation <= 8) std::swap(w, ht);
    setSize(h, w, ht, 0, 0);
    if (!h.refusal.empty()) return;
    // (pos: the first scan's header.)
    const long long scanLength = scan ? b.u16(pos, false) : -1;
    const long long dataEnd = scanLength >= 2 ? jpegDataEnd(b, pos + scanLength) : -1;
    if (scan && !arithmetic) {
        const long long bytes = dataEnd < 0 ? 0 : std::max(0LL, dataEnd - (pos + scanLength));
        if (8 * bytes < blocks) {
            h.refusal = "JPEG pixel data cut short: its first scan's " + std::to_string(bytes) +
                        " bytes cannot code the " + std::to_string(blocks) + " blocks of " +
                        sizeText(h.width, h.height) + " pixels";
            return;
        }
    }
    // The decoder makes up what a cut file leaves out (a grey) and reports nothing, so a file
    // without its end-of-image marker is refused: the pixels it would give are not the file's.
    if (dataEnd < 0 || !jpegEnds(b, dataEnd))
        h.refusal = "JPEG pixel data cut short: the file ends before its end-of-image marker";
}

// ---------------------------------------------------------------- GIF

void inspectGif(Bytes& b, ImageHeader& h, PixelData) {
    const long long screenW = b.u16(6, true), screenH = b.u16(8, true);
    const int flags = b.at(10);
    if (screenH < 0 || flags < 0) return damaged(h, "screen");
    long long pos = 13;
    if (flags & 0x80) pos += 3LL << ((flags & 7) + 1);  // global colour table
    for (;;) {
        const int kind = b.at(pos++);
        if (kind == 0x2C) {  // image descriptor: left, top, width, height, flags
            const long long w = b.u16(pos + 4, true), ht = b.u16(pos + 6, true);
            if (ht < 0) return damaged(h, "image descriptor");
            if (w == 0 || ht == 0) return damaged(h, "empty image");
            // The decoder may work on the screen as well as on the first image.
            setSize(h, w, ht, screenW, screenH);
            if (!h.refusal.empty()) return;
            // The decoder gives what the data leaves out of a cut file colour 0, but a header
            // must not make it build a large image out of a few bytes. Each code is at least
            // codeSize + 1 bits; the k-th after a clear code gives at most k + 1 pixels, and
            // none more than 4096.
            const int imageFlags = b.at(pos + 8);
            pos += 9;
            if (imageFlags > 0 && (imageFlags & 0x80)) pos += 3LL << ((imageFlags & 7) + 1);
            const int codeSize = b.at(pos++);
            long long bytes = 0;
            for (int length = b.at(pos); length > 0; length = b.at(pos)) {
                bytes += std::min<long long>(length, std::max(0LL, b.size() - pos - 1));
                pos += 1 + length;
            }
            const long long codes = 8 * bytes / std::max(2, codeSize + 1);
            const long long rising = std::min<long long>(codes, 4095);
            const long long most = rising * (rising + 3) / 2 + (codes - rising) * 4096;
            if (most < w * ht)
                h.refusal = "GIF pixel data cut short: its first image's " + std::to_string(bytes) +
                            " bytes of data cannot hold " + sizeText(w, ht) + " pixels";
            // The decoder gives what a cut image's data leaves out colour 0 and reports
            // nothing: the data's sub-blocks must end with their terminator within the file.
            else if (b.at(pos) != 0)
                h.refusal =
                    "GIF pixel data cut short: the file ends within its first image's data";
            return;
        }
        if (kind != 0x21 || b.at(pos++) < 0) return damaged(h, "no image");
        for (;;) {  // extension sub-blocks; every step consumes a byte
            const int length = b.at(pos++);
            if (length < 0) return damaged(h, "no image");
            if (length == 0) break;
            pos += length;
        }
    }
}

// ---------------------------------------------------------------- TIFF

void inspectTiff(Bytes& b, ImageHeader& h, PixelData) {
    const bool little = b.at(0) == 'I';
    const long long ifd = b.u32(4, little);
    const long long count = b.u16(ifd, little);
    if (ifd < 8 || count <= 0) return damaged(h, "no directory");
    long long w = -1, ht = -1, orientation = 1, spp = 1, bps = 1, rows = -1, tileW = -1, tileH = -1,
              sampleFormat = 1;
    unsigned seen = 0;
    for (long long i = 0; i < count; ++i) {
        const long long e = ifd + 2 + 12 * i;
        const long long tag = b.u16(e, little), type = b.u16(e + 2, little);
        const long long n = b.u32(e + 4, little);
        if (n < 0) return damaged(h, "directory cut short");
        // The first value of an integer field (held in the entry when it fits); the decoder
        // ignores a single-valued field of another count. Bits and format are given per sample.
        long long v = -1;
        const long long width = type == 1 || type == 6   ? 1
                                : type == 3 || type == 8 ? 2
                                : type == 4 || type == 9 ? 4
                                                         : 0;
        if (width > 0 && n > 0 && (n == 1 || tag == 258 || tag == 339)) {
            const long long at = width * n <= 4 ? e + 8 : b.u32(e + 8, little);
            v = width == 1 ? b.at(at) : width == 2 ? b.u16(at, little) : b.u32(at, little);
            const bool isSigned = type == 6 || type == 8 || type == 9;
            if (isSigned && v >= (1LL << (8 * width - 1))) v = -1;  // negative: not a size
        }
        // A tag given twice keeps its first value, as in the decoder.
        static const long long kTags[] = {256, 257, 258, 274, 277, 278, 322, 323, 339};
        long long* const fields[] = {&w,    &ht,    &bps,   &orientation, &spp,
                                     &rows, &tileW, &tileH, &sampleFormat};
        for (int k = 0; k < 9; ++k)
            if (tag == kTags[k] && !(seen & (1u << k))) {
                seen |= 1u << k;
                *fields[k] = v;
            }
    }
    if (w <= 0 || ht <= 0) return damaged(h, "no image size");
    // The decoder's buffers for a strip or a tile are held to the limit as well.
    const long long sampleBytes = std::max<long long>(1, (std::max<long long>(bps, 1) + 7) / 8);
    const long long pixelBytes = std::max<long long>(spp, 1) * sampleBytes;
    long long blockW = w, blockH = rows > 0 ? std::min(rows, ht) : ht;
    if (tileW > 0 || tileH > 0) {
        blockW = std::max<long long>(tileW, 1);
        blockH = std::max<long long>(tileH, 1);
    }
    if (imageBytes(blockW, blockH, pixelBytes) > kMaxBuiltImageBytes) {
        h.refusal = "a strip or tile of " + sizeText(blockW, blockH) + " pixels of " +
                    std::to_string(pixelBytes) + " bytes is larger than the limit of " +
                    std::to_string(kMaxBuiltImageBytes) + " bytes";
        return;
    }
    if (orientation >= 5 && orientation <= 8)
        setSize(h, ht, w, 0, 0);
    else
        setSize(h, w, ht, 0, 0);
    // The decoder refuses samples of format 3 (IEEE floating point), of any number of bits.
    if (h.refusal.empty() && sampleFormat == 3)
        h.refusal =
            "TIFF of floating-point samples is not read: the decoder reads integer samples only";
}

// ---------------------------------------------------------------- BMP

// Whether the run-length data of a bottom-up BMP of w x ht pixels, starting at pos, sets every
// pixel within the file: runs stay inside their row, every row is full where it ends, and there
// are no skips. The decoder leaves skipped pixels unset, and also pixels of a row whose runs
// reach past its end (as some writers encode the row's padding too).
bool rleComplete(Bytes& b, long long pos, long long w, long long ht, bool fourBits,
                 long long colours) {
    // Every index below the colour count (the decoder's colour table is unset past it).
    auto inTable = [&](int v) {
        return fourBits ? (v >> 4) < colours && (v & 15) < colours : v < colours;
    };
    long long x = 0, y = 0;
    for (;;) {
        const int n = b.at(pos), code = b.at(pos + 1);
        if (n < 0 || code < 0) return y == ht;
        pos += 2;
        if (y == ht) return true;  // every row is set; what follows is not read
        if (n > 0) {               // a run of n pixels
            if (x + n > w || !inTable(code)) return false;
            x += n;
        } else if (code == 0) {  // end of row
            if (x != w) return false;
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return x == w && y == ht - 1;
        } else if (code == 2) {  // skip
            if (b.at(pos) != 0 || b.at(pos + 1) != 0) return false;
            pos += 2;
        } else {  // `code` literal pixels, padded to an even number of bytes
            if (x + code > w) return false;
            const long long bytes = fourBits ? (code + 1) / 2 : code;
            for (long long i = 0; i < bytes; ++i) {
                const int v = b.at(pos + i);
                // The last byte of an odd count of 4-bit pixels holds one pixel.
                const bool half = fourBits && (code & 1) && i == bytes - 1;
                if (v < 0 || (half ? (v >> 4) >= colours : !inTable(v))) return false;
            }
            pos += bytes + (bytes & 1);
            if (pos > b.size()) return false;
            x += code;
        }
    }
}

void inspectBmp(Bytes& b, ImageHeader& h, PixelData) {
    const long long offset = b.u32(10, true);
    const long long infoSize = b.u32(14, true);
    long long w, ht, bpp, compression = 0, colours = 0;
    long long entryBytes = 4;
    if (infoSize == 12) {
        w = b.u16(18, true);
        ht = b.u16(20, true);
        bpp = b.u16(24, true);
        entryBytes = 3;
    } else if (infoSize >= 40) {
        w = b.u32(18, true);
        ht = b.u32(22, true);
        bpp = b.u16(28, true);
        compression = b.u32(30, true);
        colours = b.u32(46, true);
        if (ht > 0x7fffffff) ht -= 0x100000000LL;  // negative: rows from the top
        if (w > 0x7fffffff) w = -1;
    } else {
        return damaged(h, "info header size");
    }
    if (offset < 0 || w < 0 || colours < 0 || bpp < 0 || compression < 0)
        return damaged(h, "cut short");
    const bool topDown = ht < 0;
    if (topDown) ht = -ht;
    if (w == 0 || ht == 0) return damaged(h, "empty image");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return damaged(h, "bits per pixel");
    const bool rle8 = compression == 1, rle4 = compression == 2;
    const bool fields = compression == 3 || compression == 6;
    if ((compression != 0 && !rle8 && !rle4 && !fields) || (rle8 && bpp != 8) ||
        (rle4 && bpp != 4) || (fields && bpp != 16 && bpp != 32) || ((rle8 || rle4) && topDown)) {
        h.refusal = "BMP compression " + std::to_string(compression) + " with " +
                    std::to_string(bpp) + " bits a pixel is not read";
        return;
    }
    setSize(h, w, ht, 0, 0);
    if (!h.refusal.empty()) return;
    h.rowsReversed = topDown;
    // Colour table and bit-field masks must be in the file.
    const long long tableColours = bpp > 8       ? 0
                                   : colours > 0 ? std::min(colours, 1LL << bpp)
                                                 : (1LL << bpp);
    long long tableEnd = 14 + infoSize + entryBytes * tableColours;
    if (fields && infoSize < 52) tableEnd += compression == 6 ? 16 : 12;
    if (tableEnd > b.size()) {
        h.refusal = "BMP colour table cut short";
        return;
    }
    if (offset < tableEnd) {  // the decoder leaves pixels unset then
        h.refusal = "BMP pixel data starts inside its header or colour table";
        return;
    }
    if (fields) {
        // Each colour's mask one run of bits within the pixel (the decoder divides by their
        // extent); the alpha mask, when there is one, none or one run too.
        const bool alpha = compression == 6 || infoSize >= 56;
        for (int i = 0; i < (alpha ? 4 : 3); ++i) {
            const long long mask = b.u32(54 + 4 * i, true);
            const long long low = mask & -mask;
            const bool run = mask > 0 && ((mask + low) & mask) == 0;
            const bool inside = bpp == 32 ? mask < 0xffffffffLL : mask < (1LL << bpp);
            if (mask < 0 || (i < 3 || mask != 0 ? !(run && inside) : false)) {
                h.refusal = "BMP colour masks not read";
                return;
            }
        }
    }
    if (rle8 || rle4) {
        if (!rleComplete(b, offset, w, ht, rle4, tableColours))
            h.refusal =
                "BMP pixel data cut short or incomplete: the run-length data does not set "
                "every pixel of the declared " +
                sizeText(w, ht) + " from its colour table";
        return;
    }
    const long long rowBytes = (w * bpp + 31) / 32 * 4;
    const long long used = (w * bpp + 7) / 8;
    const long long need = offset + rowBytes * (ht - 1) + used;
    if (need > b.size()) {
        h.refusal = "BMP pixel data cut short: the header declares " + sizeText(w, ht) +
                    " pixels in " + std::to_string(need - offset) + " bytes, the file holds " +
                    std::to_string(std::max(0LL, b.size() - offset));
        return;
    }
    // With fewer colours than the indices can name, every index must name one.
    if (bpp <= 8 && tableColours < (1LL << bpp)) {
        for (long long y = 0; y < ht; ++y)
            for (long long x = 0; x < w; ++x) {
                const long long bit = x * bpp;
                const int byte = b.at(offset + y * rowBytes + bit / 8);
                const int index = (byte >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                if (index >= tableColours) {
                    h.refusal = "BMP pixel of colour " + std::to_string(index) +
                                " outside its colour table of " + std::to_string(tableColours);
                    return;
                }
            }
    }
    // The decoder takes each pixel of 1 and 4 bits only while the file holds a byte after the
    // one the pixel is in: when the file ends at the last byte of the last stored row (rows
    // without padding, or the last row's padding left out), the pixels after the first of that
    // byte are never set. They are given here as the decoder gives the others: opaque, from the
    // colour table's blue, green and red bytes (the fourth byte of an entry is not used). The
    // decoder puts the last stored row at the top of the image, also when the header says the
    // rows run from the top (it takes every file's rows as running from the bottom, see
    // rowsReversed).
    if ((bpp == 1 || bpp == 4) && need == b.size()) {
        const long long perByte = 8 / bpp;
        const long long first = (used - 1) * perByte + 1;  // the byte's second pixel
        UnsetPixels& unset = h.unset;
        unset.row = 0;
        unset.x = static_cast<int>(first);
        unset.count = static_cast<int>(std::max(0LL, w - first));
        const int byte = b.at(need - 1);
        const long long table = 14 + infoSize;
        for (int i = 0; i < unset.count; ++i) {
            const long long bit = (first + i) * bpp;
            const int index = (byte >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
            const long long entry = table + entryBytes * index;
            unset.values[i] = 0xff000000u | static_cast<std::uint32_t>(b.at(entry + 2)) << 16 |
                              static_cast<std::uint32_t>(b.at(entry + 1)) << 8 |
                              static_cast<std::uint32_t>(b.at(entry));
        }
    }
}

// ---------------------------------------------------------------- PNM

// A PNM header as the decoder reads it.
struct PnmHeader {
    int type = 0;  // 1 .. 6 (P1 .. P6)
    long long width = 0, height = 0;
    long long maxval = 0;  // 0 for bitmaps (P1, P4), which declare none
    long long data = 0;    // where the pixel data starts
    std::string damage;    // why the header is damaged; empty when it is whole
};

// White space as the decoder skips it between the samples of a plain (text) file.
bool pnmSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

PnmHeader readPnmHeader(Bytes& b) {
    PnmHeader p;
    p.type = b.at(1) - '0';
    const int fields = p.type == 1 || p.type == 4 ? 2 : 3;
    long long value[3] = {0, 0, 0};
    long long pos = 2;
    // As the decoder reads them: a number is a run of digits, and the byte that ends it is
    // consumed with it; between numbers, '#' starts a comment to the end of the line and any
    // other byte is skipped.
    int ended = -1;  // the byte that ended the last number
    for (int f = 0; f < fields; ++f) {
        int c = b.at(pos);
        while (c < '0' || c > '9') {
            if (c < 0) {
                p.damage = "cut short";
                return p;
            }
            if (c == '#')
                while (c >= 0 && c != '\n') c = b.at(++pos);
            else
                c = b.at(++pos);
        }
        while (c >= '0' && c <= '9') {
            value[f] = value[f] * 10 + (c - '0');
            if (value[f] > 0x7fffffff) {
                p.damage = "number too large";
                return p;
            }
            c = b.at(++pos);
        }
        ended = c;
        ++pos;  // the byte that ended the number
    }
    p.width = value[0];
    p.height = value[1];
    p.maxval = value[2];
    p.data = pos;
    // The pixel data starts right after the byte that ends the last number, which is white
    // space in a whole file. The format allows a comment there too, but the decoder would read
    // its text as pixel data; any other byte is damage.
    if (ended >= 0 && !pnmSpace(ended))
        p.damage = ended == '#' ? "a comment right after its last number, whose text the "
                                  "decoder would read as pixel data"
                                : "no white space after its last number";
    else if (p.width == 0 || p.height == 0)
        p.damage = "empty image";
    else if (fields == 3 && (p.maxval == 0 || p.maxval > 65535))
        p.damage = "maximum value";
    return p;
}

// Whether the samples of a PNM whose header passed must be held to its maximum value: the
// decoder scales each sample by 255 / maximum value into a byte without bounding it, so that a
// sample over the maximum value wraps around (130 of 100 gives 75). Binary samples of a maximum
// value of 255 cannot exceed it; text ones can. Bitmaps declare no maximum value.
bool pnmSamplesBounded(const PnmHeader& p) {
    return p.type == 2 || p.type == 3 || ((p.type == 5 || p.type == 6) && p.maxval < 255);
}

// "pixel (x, y)" of the sample of index `sample` (counted from the first, all channels).
std::string pnmPixelText(const PnmHeader& p, long long sample) {
    const long long pixel = sample / (p.type == 3 || p.type == 6 ? 3 : 1);
    return "pixel (" + std::to_string(pixel % p.width) + ", " + std::to_string(pixel / p.width) +
           ")";
}

std::string pnmOverRefusal(const PnmHeader& p, long long sample, const std::string& value) {
    return "PNM pixel data damaged: the sample " + value + " of " + pnmPixelText(p, sample) +
           " is over the maximum value of " + std::to_string(p.maxval) + " the header declares";
}

// Chunks the samples are read in.
const long long kPnmChunk = 1 << 18;

// The refusal of the binary samples (P5, P6) of a PNM whose header passed, whose pixel data is as
// long as it declares, for one over its maximum value; empty when none is.
std::string pnmBinaryRefusal(Bytes& b, const PnmHeader& p) {
    const long long samples = p.width * p.height * (p.type == 6 ? 3 : 1);
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(samples, kPnmChunk)));
    for (long long done = 0; done < samples;) {
        const std::size_t n = static_cast<std::size_t>(std::min(samples - done, kPnmChunk));
        if (!b.get(p.data + done, chunk.data(), n)) return std::string();
        // The largest of the chunk; the first over the maximum value only in a chunk whose
        // largest is.
        unsigned char largest = 0;
        for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, chunk[i]);
        if (largest > p.maxval)
            for (std::size_t i = 0; i < n; ++i)
                if (chunk[i] > p.maxval)
                    return pnmOverRefusal(p, done + static_cast<long long>(i),
                                          std::to_string(chunk[i]));
        done += static_cast<long long>(n);
    }
    return std::string();
}

// Whether the text pixel data in [at, at + n) (the three bytes before `at` readable) holds only
// digits and white space, the digits in runs of at most three of a value up to maxval. In one
// pass the compiler vectorises: at each byte, the value of the digits of its run up to it (the
// last three), and whether it is the fourth digit of a run.
bool pnmTextWithin(const unsigned char* at, std::size_t n, unsigned maxval) {
    const std::uint16_t most = static_cast<std::uint16_t>(maxval);
    std::uint8_t outside = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* c = at + i;
        const std::uint8_t d0 = c[0] - '0', d1 = c[-1] - '0', d2 = c[-2] - '0', d3 = c[-3] - '0';
        const std::uint8_t g0 = d0 < 10 ? 0xff : 0, g1 = d1 < 10 ? 0xff : 0,
                           g2 = d2 < 10 ? 0xff : 0, g3 = d3 < 10 ? 0xff : 0;
        const std::uint8_t space =
            (c[0] == ' ' ? 0xff : 0) | (static_cast<std::uint8_t>(c[0] - '\t') < 5 ? 0xff : 0);
        const std::uint16_t value = static_cast<std::uint16_t>(d0 & g0) +
                                    10 * static_cast<std::uint16_t>(d1 & g1 & g0) +
                                    100 * static_cast<std::uint16_t>(d2 & g2 & g1 & g0);
        outside |= static_cast<std::uint8_t>(~(g0 | space)) | (g0 & g1 & g2 & g3) |
                   (value > most ? 0xff : 0);
    }
    return outside == 0;
}

// The refusal of the text samples (P2, P3) of a PNM whose header passed: for a sample over its
// maximum value, or followed by something else than white space that the decoder reads otherwise
// than the format does; empty when there is none.
std::string pnmTextRefusal(Bytes& b, const PnmHeader& p) {
    const long long samples = p.width * p.height * (p.type == 3 ? 3 : 1);
    // Data of digits and white space only, in samples of at most three digits within the
    // maximum value (as text PNM files are written), is read by the decoder as the format reads
    // it: a pass over it in chunks (each with the three bytes before it) settles it. (The data
    // starts after the byte that ended the header, which is not a digit.)
    std::vector<unsigned char> chunk(static_cast<std::size_t>(kPnmChunk) + 3);
    bool within = true;
    for (long long at = p.data; within && at < b.size(); at += kPnmChunk) {
        const std::size_t n = static_cast<std::size_t>(std::min(b.size() - at, kPnmChunk));
        within = b.get(at - 3, chunk.data(), n + 3) &&
                 pnmTextWithin(chunk.data() + 3, n, static_cast<unsigned>(p.maxval));
    }
    if (within) return std::string();

    // Otherwise the samples one after the other, as the decoder reads them: before a sample,
    // white space is skipped and '#' starts a comment to the end of the line; a sample is a run
    // of digits, and the byte that ends it is consumed with it, whatever that byte is, the next
    // sample being read from the byte after. Data the decoder fails on (a sample that is not a
    // number, or missing) is left to it.
    ByteStream in(b, p.data);
    // The digits of the sample at start (the first 20 of a longer run), and "the sample D of
    // pixel (x, y)" for the sample of index i.
    const auto digits = [&](long long start) {
        std::string text;
        for (int c = b.at(start); c >= '0' && c <= '9'; c = b.at(++start)) {
            if (text.size() == 20) return text + "...";
            text.push_back(static_cast<char>(c));
        }
        return text;
    };
    const auto sample = [&](long long i, long long start) {
        return "the sample " + digits(start) + " of " + pnmPixelText(p, i);
    };
    // Whether the sample before ended in '#': a comment to the format, pixel data to the
    // decoder, which reads the same only when its text is white space up to the end of its line
    // or a comment of its own ("10# 5" gives a sample 5).
    bool afterComment = false;
    long long last = 0;  // where the sample before starts
    int c = in.get();
    for (long long i = 0; i < samples; ++i) {
        for (;; c = in.get()) {
            if (c == '\n') {
                afterComment = false;
            } else if (c == '#') {
                while (c >= 0 && c != '\n') c = in.get();
                afterComment = false;
                if (c < 0) break;
            } else if (!pnmSpace(c)) {
                break;
            }
        }
        if (afterComment && c >= 0)
            return "PNM pixel data damaged: " + sample(i - 1, last) +
                   " is followed by a comment without white space between them, whose text the "
                   "decoder would read as pixel data";
        if (c < '0' || c > '9') return std::string();
        const long long start = in.pos() - 1;
        unsigned value = 0;
        do {
            if (value <= 65535) value = value * 10 + static_cast<unsigned>(c - '0');
            c = in.get();
        } while (c >= '0' && c <= '9');
        if (value > p.maxval) return pnmOverRefusal(p, i, digits(start));
        // Any other byte than white space or '#' ends the sample as well: "2.5" is read as 2 and
        // 5 ("2.5" at the end as 2), "1e3" as 1 and 3.
        if (c >= 0 && c != '#' && !pnmSpace(c)) {
            const std::string byte = c > ' ' && c < 0x7f
                                         ? "'" + std::string(1, static_cast<char>(c)) + "'"
                                         : "a byte of value " + std::to_string(c);
            return "PNM pixel data damaged: " + sample(i, start) + " is followed by " + byte +
                   ", not by white space";
        }
        afterComment = c == '#';
        last = start;
        c = in.get();  // the byte after the one that ended the sample
    }
    return std::string();
}

// The refusal of the samples of a PNM whose header passed and whose samples are bounded
// (pnmSamplesBounded); empty when there is none. Binary data must be as long as the header
// declares (checked before).
std::string pnmSampleRefusal(Bytes& b, const PnmHeader& p) {
    return p.type >= 5 ? pnmBinaryRefusal(b, p) : pnmTextRefusal(b, p);
}

void inspectPnm(Bytes& b, ImageHeader& h, PixelData check) {
    const PnmHeader p = readPnmHeader(b);
    if (!p.damage.empty()) return damaged(h, p.damage);
    const long long w = p.width, ht = p.height;
    setSize(h, w, ht, 0, 0);
    if (!h.refusal.empty()) return;
    // The decoder refuses samples of two bytes, in text as well as in binary files.
    if (p.maxval > 255) {
        h.refusal = "PNM with a maximum value of " + std::to_string(p.maxval) +
                    " is not read: the decoder reads samples of 8 bits only (a maximum value of "
                    "255 or less)";
        return;
    }
    // A text file may end right after its last sample.
    if (p.type <= 3) h.lineEndMissing = !pnmSpace(b.at(b.size() - 1));
    if (p.type >= 4) {
        // Binary pixel data follows the byte that ended the last number.
        const long long need = p.type == 4 ? (w + 7) / 8 * ht : w * ht * (p.type == 6 ? 3 : 1);
        if (p.data + need > b.size()) {
            h.refusal = "PNM pixel data cut short: the header declares " + sizeText(w, ht) +
                        " pixels in " + std::to_string(need) + " bytes, the file holds " +
                        std::to_string(std::max(0LL, b.size() - p.data));
            return;
        }
    }
    if (!pnmSamplesBounded(p)) return;
    if (check == PixelData::Later)
        h.pixelDataUnchecked = true;
    else
        h.refusal = pnmSampleRefusal(b, p);
}

// Whether the first n bytes of a file could start a text list of names (see isTextByte).
bool textHead(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, isTextByte);
}

// Whether the signature of `length` bytes at p[at] (n bytes in all) is made of letters and digits
// alone and runs on into a longer word, as the start of a file name may ("BMX_001.png", a
// camera's "P7010001.JPG"; not "P7" and a line end).
bool nameLike(const unsigned char* p, std::size_t n, std::size_t at, std::size_t length) {
    return n > at + length && !std::isspace(p[at + length]) &&
           std::all_of(p + at, p + at + length, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// What the first bytes show when they are not of a format read; empty when unrecognised. A
// signature of letters and digits is not taken in a text (a list whose first name starts so).
std::string refusedKind(const unsigned char* p, std::size_t n) {
    struct Sig {
        const char* bytes;
        std::size_t length;
        std::size_t at;
        const char* kind;
    };
    static const Sig sigs[] = {
        {"\x1f\x8b", 2, 0, "a gzip-compressed file"},
        {"BZh", 3, 0, "a bzip2-compressed file"},
        {"\xfd"
         "7zXZ\0",
         6, 0, "an xz-compressed file"},
        {"\x5d\0\0", 3, 0, "an lzma-compressed file"},
        {"\x28\xb5\x2f\xfd", 4, 0, "a zstd-compressed file"},
        {"PK\x03\x04", 4, 0, "a zip archive"},
        {"II+\0", 4, 0, "a BigTIFF image"},
        {"MM\0+", 4, 0, "a BigTIFF image"},
        {"RIFF", 4, 0, "a RIFF file (WebP image or animated cursor)"},
        {"ftyp", 4, 4, "a HEIF/AVIF image"},
        {"\xff\x0a", 2, 0, "a JPEG XL image"},
        {"\0\0\0\x0cJXL ", 8, 0, "a JPEG XL image"},
        {"\xff\x4f\xff\x51", 4, 0, "a JPEG 2000 image"},
        {"\0\0\0\x0cjP  ", 8, 0, "a JPEG 2000 image"},
        {"farbfeld", 8, 0, "a farbfeld image"},
        {"FORM", 4, 0, "an IFF/ILBM image"},
        {"ARGB", 4, 0, "an ARGB image"},
        {"ID3", 3, 0, "an ID3 file"},
        {"%!PS", 4, 0, "a PostScript file"},
        {"\xc5\xd0\xd3\xc6", 4, 0, "a PostScript file"},
        {"\0\0\1\0", 4, 0, "an ICO or TGA image"},
        {"\0\0\2\0", 4, 0, "a TGA or cursor image"},
        {"P7", 2, 0, "a PAM image"},
        {"#define", 7, 0, "an XBM image"},
        {"<svg", 4, 0, "an SVG image"},
        {"<?xml", 5, 0, "an SVG or XML file"},
    };
    const bool isText = textHead(p, n);
    for (const Sig& s : sigs)
        if (n >= s.at + s.length && std::memcmp(p + s.at, s.bytes, s.length) == 0 &&
            !(isText && nameLike(p, n, s.at, s.length)))
            return s.kind;
    const std::string text(reinterpret_cast<const char*>(p), n);
    if (text.find("XPM */") != std::string::npos) return "an XPM image";
    return std::string();
}

}  // namespace

ImageHeader inspectImage(const ByteSource& source, PixelData check) {
    ImageHeader h;
    Bytes b(source);
    unsigned char head[256];
    const std::size_t n = source.readAt(0, head, sizeof head);
    // The formats read, by the signature their files start with.
    struct Signature {
        const char* bytes;
        std::size_t length;
        const char* format;
        const char* kind;
        void (*inspect)(Bytes&, ImageHeader&, PixelData);
    };
    static const Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", 8, "png", "PNG", inspectPng},
        {"\xff\xd8\xff", 3, "jpeg", "JPEG", inspectJpeg},
        {"GIF87a", 6, "gif", "GIF", inspectGif},
        {"GIF89a", 6, "gif", "GIF", inspectGif},
        {"II*\0", 4, "tiff", "TIFF", inspectTiff},
        {"MM\0*", 4, "tiff", "TIFF", inspectTiff},
        {"BM", 2, "bmp", "BMP", inspectBmp},
    };
    void (*inspect)(Bytes&, ImageHeader&, PixelData) = nullptr;
    const Signature* matched = nullptr;
    for (const Signature& sig : kSignatures) {
        if (!startsWith(head, n, sig.bytes, sig.length)) continue;
        h.format = sig.format;
        h.kind = sig.kind;
        inspect = sig.inspect;
        matched = &sig;
        break;
    }
    // PNM: P1 to P6 and a blank or a comment.
    if (inspect == nullptr && n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        std::strchr(" \t\n\r\v\f#", head[2]) != nullptr && head[2] != '\0') {
        h.format = "pnm";
        h.kind = "PNM";
        inspect = inspectPnm;
    }
    if (inspect != nullptr) {
        inspect(b, h, check);
        // A text that starts with a signature of letters and digits ("BM", "GIF89a") and whose
        // header is damaged may be a list whose first name starts so ("BMX_001.png"): the format
        // without a kind, as below for a PNM magic number without its blank.
        if (!h.refusal.empty() && matched != nullptr && nameLike(head, n, 0, matched->length) &&
            textHead(head, n))
            h.kind.clear();
        return h;
    }
    // A file that ends within the signature of a format read (an image cut short, not a text).
    if (n > 0) {
        for (const Signature& sig : kSignatures) {
            if (n >= sig.length || std::memcmp(head, sig.bytes, n) != 0) continue;
            h.format = sig.format;
            h.kind = sig.kind;
            damaged(h, "cut short");
            return h;
        }
        if (n < 3 && head[0] == 'P' && (n == 1 || (head[1] >= '1' && head[1] <= '6'))) {
            h.format = "pnm";
            h.kind = "PNM";
            damaged(h, "cut short");
            return h;
        }
    }
    // "P1" to "P6" without the blank that follows a PNM's magic number: a PNM whose header is
    // damaged, or a text that starts so (a list of a camera's "P1000001.JPG" names). The format
    // without a kind: whether the file is meant as an image is the caller's to tell (by its
    // name).
    if (n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
        h.format = "pnm";
        h.refusal = std::string("damaged PNM header (no blank after its magic number P") +
                    static_cast<char>(head[1]) + ")";
        return h;
    }
    h.kind = refusedKind(head, n);
    h.refusal =
        (h.kind.empty() ? std::string("not an image in a format read") : h.kind + " is not read") +
        " (formats read: " + kImageFormatsRead + ")";
    return h;
}

std::string pixelDataRefusal(const ByteSource& source, const ImageHeader& header) {
    if (!header.pixelDataUnchecked) return std::string();
    Bytes b(source);
    if (header.format == "png") return pngDataRefusal(b, header.width, header.height);
    if (header.format != "pnm") return std::string();
    const PnmHeader p = readPnmHeader(b);
    if (!p.damage.empty() || p.width != header.width || p.height != header.height ||
        !pnmSamplesBounded(p))
        return std::string();
    return pnmSampleRefusal(b, p);
}

}  // namespace ovra
