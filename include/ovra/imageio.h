#ifndef OVRA_IMAGEIO_H
#define OVRA_IMAGEIO_H

// The path between image files and colour images (ovra/colorimage.h).

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <functional>
#include <string>

#include "ovra/colorimage.h"

namespace ovra {

class CompactImage;

// Image file input and output through Imlib2. All members are static; the class is never
// instantiated. Not re-entrant: Imlib2 keeps one process-wide current image.
class ImageIO {
public:
    ImageIO() = delete;

    // Loads file (alpha ignored) and rebinds image to a new array of extent (width, height),
    // base (0, 0), components 0..255. Instances for T = float and T = int.
    // Throws ovra::Exception("ImageOp::read", "Unable to read image: " + file) when the file
    // cannot be opened, is not a regular file, does not decode or its content is refused
    // before decoding (see ovra::loadImageChecked: not a format read, a damaged header, pixel
    // data cut short or damaged, a declared size over the limit);
    // image is then left as it was.
    template <typename T>
    static void read(const std::string& file, ColorImageT<T>& image);

    // read(file, image) for floats that also makes bytes the image's byte copy (see
    // CompactImage; empty for an image without pixels) from the decoded pixels in the same
    // pass. Throws as read; image and bytes are then left as they were.
    static void read(const std::string& file, ColorImage& image, CompactImage& bytes);

    // Runs part(0) .. part(parts - 1), each once, on any threads, and returns when all have
    // run; rethrows an exception a part threw.
    using Spread = std::function<void(int parts, const std::function<void(int)>& part)>;

    // read(file, image, bytes) with the conversion of the decoded pixels (into floats and
    // bytes) cut into parts of a few columns each, run through spread, so that several threads
    // share it and the fresh pages of image and bytes; the check of a PNG's or PNM's pixel data
    // also runs through spread, beside the decoding (see decode). An empty spread does all of it
    // on the calling thread. The same values; throws as read, and what spread rethrows.
    static void read(const std::string& file, ColorImage& image, CompactImage& bytes,
                     const Spread& spread);

    // read(file, image) for floats with the conversion through spread, as above.
    static void read(const std::string& file, ColorImage& image, const Spread& spread);

    // Only the byte copy of the image read(file, image) gives (empty for an image without
    // pixels), made as that read with spread makes it (an empty spread: on the calling thread).
    // Throws as read; bytes is then left as it was.
    static void read(const std::string& file, CompactImage& bytes,
                     const Spread& spread = Spread());

    // A file decoded by the image library and not yet converted (see decode): owns the
    // library's image, which a read below converts and releases, or else its destructor
    // releases. Released or converted only while no other thread uses the image library.
    class Decoded {
    public:
        Decoded() = default;
        Decoded(Decoded&& other) noexcept;
        Decoded& operator=(Decoded&& other) noexcept;
        Decoded(const Decoded&) = delete;
        Decoded& operator=(const Decoded&) = delete;
        ~Decoded();
        // Whether there is no image (made empty, moved from or converted).
        bool empty() const { return image == nullptr; }
        // The file it was decoded from.
        const std::string& file() const { return name; }

    private:
        friend class ImageIO;
        void release();
        void* image = nullptr;  // the library's image
        std::string name;
    };

    // Decodes file as read does, without converting the pixels: so that a thread of its own can
    // decode while the caller prepares the rest (the caller joins it before any other use of
    // the image library: the library is not re-entrant). With a spread, the check of a PNG's or
    // PNM's pixel data runs as one part beside the decoding as another (see loadImageChecked): the
    // decoding may then run on any of spread's threads, still the only use of the image library
    // at that time. Throws as read, and what spread rethrows.
    static Decoded decode(const std::string& file, const Spread& spread = Spread());

    // read(file, bytes, spread), read(file, image, bytes, spread) and read(file, image, spread)
    // of the file that decoded holds, decoded beforehand: the same values; decoded is empty
    // afterwards (also when the conversion throws, as those reads do). Throws
    // ovra::Exception("ImageOp::read", "Unable to read image: no decoded image") when decoded
    // is empty.
    static void read(Decoded& decoded, CompactImage& bytes, const Spread& spread);
    static void read(Decoded& decoded, ColorImage& image, CompactImage& bytes,
                     const Spread& spread);
    static void read(Decoded& decoded, ColorImage& image, const Spread& spread);

    // Converts the current Imlib2 image into a new array (as above) and releases it.
    // Throws ovra::Exception at "ImageOp::read" when there is no current image, or (releasing
    // it) when it does not decode or is too large ("... current image: W x H pixels is ...").
    template <typename T>
    static ColorImageT<T> read();

    // Writes image (base (0, 0)) as an opaque picture to file, in the format named by the
    // file's extension (see save). Each component keeps its low eight bits
    // (300 is stored as 44, -1 as 255). Only T = int exists.
    // Throws ovra::Exception("ImageOp::write", "Unable to create image in memory") or
    // ovra::Exception("ImageOp::save", "Unable to save file: " + file) (as save).
    template <typename T>
    static void write(const std::string& file, const ColorImageT<T>& image);

    // Saves the current Imlib2 image under file (format named by ovra::extension(file, '.'):
    // "png" for an empty one, as of "crop."; a name without '.' gives its whole path as the
    // format name) and releases it, also when the save fails. Throws
    // ovra::Exception("ImageOp::save", "Unable to save file: " + file) when there is no current
    // image, no saver for the format, the file's directory is missing or not every byte reaches the
    // file (see saveImageChecked); without a saver or a directory file is left untouched.
    static void save(const std::string& file);

    // Whether the image library has a saver for the format that file's extension names (as for
    // save: "png" for a name ending in '.', the whole name when it has no '.'), tried on a 1 x 1
    // image in memory.
    // Nothing is written to file. Never throws.
    static bool canSave(const std::string& file);

    // The image library's name of the file's format ("png", "jpeg", "gif", "tiff", "bmp",
    // "pnm") when its content starts with a whole header of a format read (see
    // ovra::inspectImage); an empty string otherwise (missing, unreadable, another format,
    // damaged header). Only the header is read, so an image too large to read, or cut short,
    // still has its format. Never throws.
    static std::string imageFormat(const std::string& file);

    // (width, height) of the image file, from its header. Throws like read (also when the image
    // is too large to read).
    static blitz::TinyVector<int, 2> size(const std::string& file);
};

// Saves an image file so that every failure is reported: `save` is called with a stand-in path
// (a link with the same extension, ".png" when file has none, in the directory of `file`, or in
// the temporary directory when that directory exists but takes no link) whose bytes land in
// memory, and the bytes are then written to `file` with checked writes. Throws
// ovra::Exception("ImageOp::save", "Unable to save file: " + file) when the directory is missing
// or cannot take the file, `save` fails (any exception it throws is replaced by this one) or not
// every byte reached the file; file is opened only after `save` succeeded.
void saveImageChecked(const std::string& file, const std::function<void(const std::string&)>& save);

// The image library's format name for saving `file`: ovra::extension(file, '.'), "png" where that
// is empty (a name ending in '.').
std::string saveFormatOf(const std::string& file);

extern template void ImageIO::read<float>(const std::string&, ColorImageT<float>&);
extern template void ImageIO::read<int>(const std::string&, ColorImageT<int>&);
extern template ColorImageT<float> ImageIO::read<float>();
extern template ColorImageT<int> ImageIO::read<int>();
extern template void ImageIO::write<int>(const std::string&, const ColorImageT<int>&);

}  // namespace ovra

#endif
