#ifndef OVRA_IMAGEHEADER_H
#define OVRA_IMAGEHEADER_H

// What an image file's first bytes say about it, read before the image library sees the file:
// the format (only the formats listed in kImageFormatsRead are handed to the library), the size
// the decoder will produce, and why the file is refused when it is. Nothing here decodes pixels.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovra {

// The formats read, as they are named in messages and in the README.
extern const char* const kImageFormatsRead;  // "PNG, JPEG, GIF, TIFF, BMP, PNM (P1-P6)"

// Whether the name of file ends in an extension that files of the formats read are named with
// (.png, .jpg, .jpeg, .jpe, .jfif, .gif, .tif, .tiff, .bmp, .pnm, .ppm, .pgm, .pbm), upper and
// lower case alike; the extension starts at the last '.' of the name's last component.
bool hasImageExtension(const std::string& file);

// Whether byte c may appear in a text list of names: any but a NUL, DEL and the control
// characters other than white space (tab, line feed, vertical tab, form feed, carriage return).
// Bytes 0x80 and above count as text (UTF-8 names).
bool isTextByte(unsigned char c);

// Bytes a pixel of a converted colour image takes (three floats); images read from files are
// held to imageBytes(width, height, kReadPixelBytes) <= kMaxBuiltImageBytes.
const long long kReadPixelBytes = 12;

// Why an image of width x height pixels is not read: "W x H pixels is larger than the limit of
// 1073741824 bytes (12 bytes a pixel)"; empty when the converted image fits the limit.
std::string imageSizeRefusal(long long width, long long height);

// Random access to the bytes of a file or of a memory buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Number of bytes.
    virtual long long size() const = 0;
    // Copies up to n bytes starting at offset (>= 0) into out; returns how many were copied
    // (fewer at the end of the data, 0 past it or on a read error).
    virtual std::size_t readAt(long long offset, unsigned char* out, std::size_t n) const = 0;
};

// The bytes [data, data + size) (not copied; they must outlive the source).
class MemorySource : public ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    long long size() const override { return static_cast<long long>(size_); }
    std::size_t readAt(long long offset, unsigned char* out, std::size_t n) const override;

private:
    const unsigned char* data_;
    std::size_t size_;
};

// The bytes of the open file descriptor fd (not owned; read with pread, so its offset is
// untouched), of the size it had when the source was made.
class FdSource : public ByteSource {
public:
    FdSource(int fd, long long size) : fd_(fd), size_(size) {}
    long long size() const override { return size_; }
    std::size_t readAt(long long offset, unsigned char* out, std::size_t n) const override;

private:
    int fd_;
    long long size_;
};

// Pixels of one row that the decoder leaves unset although the file gives them, with the values
// the decoder gives such pixels where it does set them (0xAARRGGBB, as the image library holds
// its pixels): pixels x .. x + count - 1 of row `row` of the image as the decoder gives it
// (before any rowsReversed is undone). count 0: none.
// At most kMaxPixels (the pixels after the first of a byte of 1-bit pixels).
struct UnsetPixels {
    static constexpr int kMaxPixels = 7;
    int row = 0;
    int x = 0;
    int count = 0;
    std::uint32_t values[kMaxPixels] = {};
};

// The verdict on an image file's content.
struct ImageHeader {
    // The image library's name of the format ("png", "jpeg", "gif", "tiff", "bmp", "pnm") when
    // the content starts like a format read, or ends within its signature (refused as a damaged
    // header, "cut short"); empty otherwise. Also "pnm" for content that starts with a PNM
    // magic number ("P1" to "P6") without the blank after it (refused as a damaged header),
    // whose kind is left empty: it may as well be a text (a camera's "P1000001.JPG").
    std::string format;
    // What the content is, for messages and for telling images from lists of names: "PNG",
    // "JPEG", ..., or a kind that is not read ("an XPM image", "a gzip-compressed file", ...);
    // empty when the first bytes are not recognised.
    std::string kind;
    // Size of the image the decoder produces (after any orientation the file asks for); 0 x 0
    // when the header could not be read. What the decoder does not read, although the header
    // is whole, is refused too (see refusal): a side of more than 32767 pixels ("W x H pixels
    // is wider or taller than the decoder reads (at most 32767 pixels a side)"), a TIFF of
    // floating-point samples.
    long long width = 0;
    long long height = 0;
    // Why the file must not be handed to the image library: not a format read, a damaged
    // header, pixel data shorter than the header declares or that the decoder would misread (a
    // PNM sample over the declared maximum value), or a size over the limit (see
    // imageSizeRefusal). Empty when it may be decoded.
    std::string refusal;
    // Whether the check of the pixel data (for a PNG its length, checksums and row filters, for
    // a PNM its samples) was left for later (see PixelData::Later and pixelDataRefusal).
    bool pixelDataUnchecked = false;
    // Pixels the decoder leaves unset in a file that gives them, to be written into the decoded
    // image before it is used (see loadImageChecked): the last pixels of a 1- or 4-bit BMP
    // whose file ends at the last byte of its pixel data. Empty (count 0) otherwise.
    UnsetPixels unset;
    // Whether the decoder gives the image's rows in the reverse order, to be put back in order
    // (see loadImageChecked): a BMP whose rows run from the top, which the decoder takes as
    // running from the bottom as in other BMPs.
    bool rowsReversed = false;
    // Whether the decoder must be given the file with a line end added (see loadImageChecked):
    // a text PNM (P1 to P3) whose last byte is not white space (its last sample's digits, or a
    // comment without its line end), whose last sample the decoder reads only when some byte
    // follows it.
    bool lineEndMissing = false;
};

// Whether inspectImage checks the pixel data itself (Now), or leaves the checks that read all of
// it, that of a PNG's image data (inflated) and that of a PNM's samples, to pixelDataRefusal
// (Later), so that they can run beside the decoding.
enum class PixelData { Now, Later };

// Inspects the content of source: the format by its first bytes, then that format's header
// (and for BMP the length of the pixel data, walked through for run-length data; for JPEG and
// GIF whether the first scan's or image's data can code the declared size, and whether the file
// holds the JPEG's end-of-image marker, searched for from the first scan on when the file does
// not end with it, or the terminator of the GIF's first image data). Reads at most a
// few header blocks (a JPEG's markers and first scan, a TIFF's first directory, a GIF's
// extension blocks and first image's data blocks, a BMP's run-length codes, each bounded by
// the data's size), and with PixelData::Now all of a PNG's image data and the samples of a PNM
// that can exceed its maximum value: the text ones (P2, P3), and the binary ones (P5, P6) of a
// maximum value under 255. Such a PNM is refused ("PNM pixel data damaged: ...") for a sample
// over its maximum value (which the decoder would wrap around), and a text one for a sample
// followed by something else than white space that the decoder would read otherwise than the
// format does ("2.5" as two samples, a comment right after a sample as pixel data). Never
// throws except std::bad_alloc.
// With PixelData::Later, a PNG or PNM whose header passes is not refused for its pixel data
// here: pixelDataUnchecked is set instead (for a PNM only when its samples are to be checked).
ImageHeader inspectImage(const ByteSource& source, PixelData check = PixelData::Now);

// The refusal inspectImage(source) gives for the pixel data of a header that
// inspectImage(source, PixelData::Later) passed with pixelDataUnchecked set ("PNG pixel data cut
// short: ...", "PNG pixel data damaged: ..." or "PNM pixel data damaged: ..."); empty when the
// data is whole, and when header has nothing left unchecked. Inflates the PNG's image data up to
// the length its header declares, or reads the PNM's samples once. Never throws except
// std::bad_alloc.
std::string pixelDataRefusal(const ByteSource& source, const ImageHeader& header);

}  // namespace ovra

#endif
