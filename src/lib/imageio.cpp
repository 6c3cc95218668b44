// The code of ovra/imageio.h: reading image files into colour images and saving images.

#include "ovra/imageio.h"

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ovra/compactimage.h"
#include "ovra/cpudispatch.h"
#include "ovra/exception.h"
#include "ovra/fileutil.h"
#include "ovra/imageload.h"

#if OVRA_SIMD_X86
#include <emmintrin.h>
#endif

namespace ovra {

namespace {

const char* const kReadLocation = "ImageOp::read";
const char* const kReadMessage = "Unable to read image: ";

// Images are loaded past Imlib2's cache (a cached image would be shared with any painter open on
// the same file, and a rewritten file could come back stale); releasing also drops the image
// from the cache in case it got there.
void releaseCurrent() {
    imlib_free_image_and_decache();
}

// Pixel p as the three components at out + at and the three bytes at bytes + at (each when not
// null).
template <typename T>
inline void convertPixel(DATA32 p, std::size_t at, T* out, std::uint8_t* bytes) {
    const unsigned c[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
    if (out != nullptr)
        for (int i = 0; i < 3; ++i) out[at + i] = T(c[i]);
    if (bytes != nullptr)
        for (int i = 0; i < 3; ++i) bytes[at + i] = static_cast<std::uint8_t>(c[i]);
}

#if OVRA_SIMD_X86
namespace sse2 {
#include "imageio_sse2.inc"
}  // namespace sse2
#endif

// The vector part of convertPixels per unit (null for the plain loop): converts whole groups of
// columns from x0 on, below x1, into floats (and bytes) and returns the first column it left.
typedef int (*ConvertColumns)(const DATA32* data, int width, int height, int x0, int x1, float* out,
                              std::uint8_t* bytes);

ConvertColumns convertColumns() {
    static const ConvertColumns table[] = {
        nullptr,
#if OVRA_SIMD_X86
        // AVX2 and AVX-512 take the SSE2 form: the conversion runs once per image.
        sse2::convertColumns4,
        sse2::convertColumns4,
        sse2::convertColumns4,
#endif
    };
    return simd::forUnit(table, simd::active());
}

// The pixels p of columns x0 .. x1 - 1 of `width` x `height` decoded pixels (row after row) as
// components into out (3 per pixel, column after column: column x at 3 * x * height) and as
// bytes into bytes (the same layout), each when not null: (p >> 16) & 255, (p >> 8) & 255,
// p & 255.
template <typename T>
void convertPixels(const DATA32* data, int width, int height, int x0, int x1, T* out,
                   std::uint8_t* bytes) {
    int x = x0;
    if constexpr (std::is_same<T, float>::value) {
        // Whole groups of columns in the vector unit's registers first.
        if (ConvertColumns columns = convertColumns())
            x = columns(data, width, height, x0, x1, out, bytes);
    }
    for (; x < x1; ++x)
        for (int y = 0; y < height; ++y)
            convertPixel(data[static_cast<std::size_t>(y) * width + x],
                         3 * (static_cast<std::size_t>(x) * height + y), out, bytes);
}

// Columns converted per part of a spread conversion: a few hundred kilobytes of floats.
const int kSpreadColumns = 64;

// Converts the current image (which must exist) into a new array and releases it, also into
// bytes when not null; file is only used in the error message. With spread, the columns are
// converted in parts of kSpreadColumns through it.
// Without floats (only bytes, which must not be null) the array returned is empty.
template <typename T>
ColorImageT<T> convertCurrent(const std::string& file, CompactImage* bytes = nullptr,
                              const ImageIO::Spread* spread = nullptr, bool floats = true) {
    const int width = imlib_image_get_width();
    const int height = imlib_image_get_height();
    const std::string refusal = imageSizeRefusal(width, height);
    if (!refusal.empty()) {
        releaseCurrent();
        throw Exception(kReadLocation, kReadMessage + (file.empty() ? "current image" : file));
    }
    const DATA32* data = imlib_image_get_data_for_reading_only();
    if (data == nullptr || imlib_image_get_width() != width || imlib_image_get_height() != height) {
        releaseCurrent();
        throw Exception(kReadLocation, kReadMessage + file);
    }
    ColorImageT<T> result;
    if (floats) result.resize(width, height);
    CompactImage copy;
    if (bytes != nullptr) copy = CompactImage::ofExtent(blitz::TinyVector<int, 2>(width, height));
    static_assert(sizeof(ColorT<T>) == 3 * sizeof(T), "packed colour vectors");
    T* const out = floats ? reinterpret_cast<T*>(result.data()) : nullptr;
    std::uint8_t* const outBytes = copy.data();
    const int parts = (width + kSpreadColumns - 1) / kSpreadColumns;
    if (spread != nullptr && *spread && parts > 1) {
        try {
            (*spread)(parts, [&](int k) {
                const int x0 = k * kSpreadColumns;
                convertPixels(data, width, height, x0, std::min(width, x0 + kSpreadColumns), out,
                              outBytes);
            });
        } catch (...) {
            releaseCurrent();
            throw;
        }
    } else {
        convertPixels(data, width, height, 0, width, out, outBytes);
    }
    releaseCurrent();
    if (bytes != nullptr) *bytes = std::move(copy);
    return result;
}

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all of [data, data + n) to fd; false on any error.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A fresh link with extension ext in directory dir (ending in '/') that leads to target;
// empty when none can be made there.
std::string linkIn(const std::string& dir, const std::string& ext, const std::string& target) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = dir + ".ovra-save-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + ext;
        if (::symlink(target.c_str(), link.c_str()) == 0) return link;
        if (errno != EEXIST) break;
    }
    return std::string();
}

// A link named like `file` (same extension, ".png" when it has none) that leads to the memory
// file fd: in the directory of file, or, when that directory exists but takes no link (read
// only), in the temporary directory ($TMPDIR, else /tmp, also when $TMPDIR takes no link).
// Empty when it cannot be made (a missing directory).
std::string makeStandIn(const std::string& file, int fd) {
    const std::string::size_type slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    const std::string ext =
        dot == std::string::npos || dot + 1 == name.size() ? std::string(".png") : name.substr(dot);
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    const std::string link = linkIn(dir, ext, target);
    if (!link.empty()) return link;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        const std::string inTmp = linkIn(std::string(tmp) + "/", ext, target);
        if (!inTmp.empty()) return inTmp;
    }
    return linkIn("/tmp/", ext, target);
}

}  // namespace

std::string saveFormatOf(const std::string& file) {
    const std::string ext = extension(file, '.');
    return ext.empty() ? "png" : ext;
}

void saveImageChecked(const std::string& file,
                      const std::function<void(const std::string&)>& save) {
    const Exception failed("ImageOp::save", "Unable to save file: " + file);
    allowImageSaver(saveFormatOf(file));
    Fd mem;
    mem.fd = ::memfd_create("ovra-image", MFD_CLOEXEC);
    if (mem.fd < 0) throw failed;
    const std::string standIn = makeStandIn(file, mem.fd);
    if (standIn.empty()) throw failed;
    try {
        save(standIn);
    } catch (...) {
        ::unlink(standIn.c_str());
        throw failed;
    }
    ::unlink(standIn.c_str());

    struct stat st;
    if (::fstat(mem.fd, &st) != 0 || st.st_size <= 0) throw failed;
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t k =
            ::pread(mem.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw failed;
        got += static_cast<std::size_t>(k);
    }
    Fd out;
    out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) throw failed;
    const bool written = writeAll(out.fd, bytes.data(), bytes.size());
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (!written || closed != 0) throw failed;
}

namespace {

// Converts the loaded image of file (also into bytes when not null; through spread when not
// null) and releases it.
template <typename T>
ColorImageT<T> convertLoaded(Imlib_Image loaded, const std::string& file, CompactImage* bytes,
                             const ImageIO::Spread* spread = nullptr, bool floats = true) {
    imlib_context_set_image(loaded);
    // Only the colour bytes count; Imlib2's "irrelevant alpha/border" flags no longer do
    // anything and are not set.
    imlib_image_set_has_alpha(0);
    return convertCurrent<T>(file, bytes, spread, floats);
}

// Loads file as the current image and converts it (also into bytes when not null).
template <typename T>
ColorImageT<T> loadAndConvert(const std::string& file, CompactImage* bytes) {
    return convertLoaded<T>(loadImageChecked(file, kReadLocation, kReadMessage), file, bytes);
}

// Takes the image out of decoded (which must hold one).
Imlib_Image takeDecoded(void*& image) {
    if (image == nullptr)
        throw Exception(kReadLocation, std::string(kReadMessage) + "no decoded image");
    Imlib_Image taken = static_cast<Imlib_Image>(image);
    image = nullptr;
    return taken;
}

}  // namespace

template <typename T>
void ImageIO::read(const std::string& file, ColorImageT<T>& image) {
    ColorImageT<T> result = loadAndConvert<T>(file, nullptr);
    image.reference(result);
}

void ImageIO::read(const std::string& file, ColorImage& image, CompactImage& bytes) {
    read(file, image, bytes, Spread());
}

// The reads of a file with a spread conversion are those of the file decoded just before (its
// pixel data checked beside the decoding through the same spread).
void ImageIO::read(const std::string& file, ColorImage& image, CompactImage& bytes,
                   const Spread& spread) {
    Decoded decoded = decode(file, spread);
    read(decoded, image, bytes, spread);
}

void ImageIO::read(const std::string& file, ColorImage& image, const Spread& spread) {
    Decoded decoded = decode(file, spread);
    read(decoded, image, spread);
}

void ImageIO::read(const std::string& file, CompactImage& bytes, const Spread& spread) {
    Decoded decoded = decode(file, spread);
    read(decoded, bytes, spread);
}

ImageIO::Decoded::Decoded(Decoded&& other) noexcept
    : image(other.image), name(std::move(other.name)) {
    other.image = nullptr;
}

ImageIO::Decoded& ImageIO::Decoded::operator=(Decoded&& other) noexcept {
    if (this != &other) {
        release();
        image = other.image;
        name = std::move(other.name);
        other.image = nullptr;
    }
    return *this;
}

ImageIO::Decoded::~Decoded() {
    release();
}

void ImageIO::Decoded::release() {
    if (image == nullptr) return;
    releaseImage(static_cast<Imlib_Image>(image));
    image = nullptr;
}

ImageIO::Decoded ImageIO::decode(const std::string& file, const Spread& spread) {
    Decoded decoded;
    decoded.name = file;
    decoded.image = loadImageChecked(file, kReadLocation, kReadMessage, spread);
    return decoded;
}

void ImageIO::read(Decoded& decoded, CompactImage& bytes, const Spread& spread) {
    Imlib_Image loaded = takeDecoded(decoded.image);
    CompactImage copy;
    convertLoaded<float>(loaded, decoded.name, &copy, &spread, false);
    bytes = std::move(copy);
}

void ImageIO::read(Decoded& decoded, ColorImage& image, CompactImage& bytes, const Spread& spread) {
    Imlib_Image loaded = takeDecoded(decoded.image);
    CompactImage copy;
    ColorImage result = convertLoaded<float>(loaded, decoded.name, &copy, &spread);
    image.reference(result);
    bytes = std::move(copy);
}

void ImageIO::read(Decoded& decoded, ColorImage& image, const Spread& spread) {
    Imlib_Image loaded = takeDecoded(decoded.image);
    ColorImage result = convertLoaded<float>(loaded, decoded.name, nullptr, &spread);
    image.reference(result);
}

template <typename T>
ColorImageT<T> ImageIO::read() {
    if (imlib_context_get_image() == nullptr)
        throw Exception(kReadLocation, std::string(kReadMessage) + "no current image");
    return convertCurrent<T>("");
}

template <typename T>
void ImageIO::write(const std::string& file, const ColorImageT<T>& image) {
    const int width = image.extent(0);
    const int height = image.extent(1);
    Imlib_Image created = imlib_create_image(width, height);
    if (created == nullptr) throw Exception("ImageOp::write", "Unable to create image in memory");
    imlib_context_set_image(created);
    DATA32* data = imlib_image_get_data();
    if (data == nullptr) {
        releaseCurrent();
        throw Exception("ImageOp::write", "Unable to create image in memory");
    }
    const int x0 = image.lbound(0), y0 = image.lbound(1);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const ColorT<T>& c = image(x0 + x, y0 + y);
            const DATA32 r = static_cast<DATA32>(static_cast<int>(c[0])) & 255u;
            const DATA32 g = static_cast<DATA32>(static_cast<int>(c[1])) & 255u;
            const DATA32 b = static_cast<DATA32>(static_cast<int>(c[2])) & 255u;
            data[static_cast<std::size_t>(y) * width + x] = (255u << 24) | (r << 16) | (g << 8) | b;
        }
    }
    imlib_image_put_back_data(data);
    // Only the colour bytes count; Imlib2's "irrelevant alpha/border" flags no longer do
    // anything and are not set.
    imlib_image_set_has_alpha(0);
    save(file);
}

void ImageIO::save(const std::string& file) {
    const Imlib_Image current = imlib_context_get_image();
    if (current == nullptr) throw Exception("ImageOp::save", "Unable to save file: " + file);
    const std::string format = saveFormatOf(file);
    try {
        saveImageChecked(file, [&](const std::string& standIn) {
            imlib_context_set_image(current);
            imlib_image_set_format(format.c_str());
            Imlib_Load_Error error = IMLIB_LOAD_ERROR_NONE;
            imlib_save_image_with_error_return(standIn.c_str(), &error);
            if (error != IMLIB_LOAD_ERROR_NONE)
                throw Exception("ImageOp::save", "Unable to save file: " + file);
        });
    } catch (...) {
        imlib_context_set_image(current);
        releaseCurrent();
        throw;
    }
    imlib_context_set_image(current);
    releaseCurrent();
}

bool ImageIO::canSave(const std::string& file) {
    const std::string format = saveFormatOf(file);
    allowImageSaver(format);
    const int fd = ::memfd_create("ovra-probe", MFD_CLOEXEC);
    if (fd < 0) return false;
    const Imlib_Image previous = imlib_context_get_image();
    bool saved = false;
    const Imlib_Image probe = imlib_create_image(1, 1);
    if (probe != nullptr) {
        imlib_context_set_image(probe);
        // Imlib2 leaves a new image's pixel as the allocator gave it; the saver would encode
        // (and write) those bytes.
        if (DATA32* pixel = imlib_image_get_data()) {
            *pixel = 0xff000000u;
            imlib_image_put_back_data(pixel);
        }
        imlib_image_set_format(format.c_str());
        Imlib_Load_Error error = IMLIB_LOAD_ERROR_NONE;
        imlib_save_image_with_error_return(("/proc/self/fd/" + std::to_string(fd)).c_str(), &error);
        saved = error == IMLIB_LOAD_ERROR_NONE;
        imlib_free_image_and_decache();
    }
    imlib_context_set_image(previous);
    ::close(fd);
    return saved;
}

std::string ImageIO::imageFormat(const std::string& file) {
    const ImageHeader header = inspectImageFile(file);
    return header.width > 0 ? header.format : std::string();
}

blitz::TinyVector<int, 2> ImageIO::size(const std::string& file) {
    Imlib_Image loaded = loadImageChecked(file, kReadLocation, kReadMessage);
    imlib_context_set_image(loaded);
    blitz::TinyVector<int, 2> result(imlib_image_get_width(), imlib_image_get_height());
    releaseCurrent();
    return result;
}

template void ImageIO::read<float>(const std::string&, ColorImageT<float>&);
template void ImageIO::read<int>(const std::string&, ColorImageT<int>&);
template ColorImageT<float> ImageIO::read<float>();
template ColorImageT<int> ImageIO::read<int>();
template void ImageIO::write<int>(const std::string&, const ColorImageT<int>&);

}  // namespace ovra
