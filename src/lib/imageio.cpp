#include "ovra/imageio.h"

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>

#include "ovra/exception.h"
#include "ovra/fileutil.h"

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

// Converts the current image (which must exist) into a new array and releases it; file is
// only used in the error message.
template <typename T>
ColorImageT<T> convertCurrent(const std::string& file) {
    const DATA32* data = imlib_image_get_data_for_reading_only();
    if (data == nullptr) {
        releaseCurrent();
        throw Exception(kReadLocation, kReadMessage + file);
    }
    const int width = imlib_image_get_width();
    const int height = imlib_image_get_height();
    ColorImageT<T> result(width, height);
    ColorT<T>* out = result.data();
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const DATA32 p = data[static_cast<std::size_t>(y) * width + x];
            *out++ = ColorT<T>(T((p >> 16) & 255), T((p >> 8) & 255), T(p & 255));
        }
    }
    releaseCurrent();
    return result;
}

}  // namespace

template <typename T>
void ImageIO::read(const std::string& file, ColorImageT<T>& image) {
    Imlib_Image loaded = imlib_load_image_without_cache(file.c_str());
    if (loaded == nullptr) throw Exception(kReadLocation, kReadMessage + file);
    imlib_context_set_image(loaded);
    // Only the colour bytes count; Imlib2's "irrelevant alpha/border" flags no longer do
    // anything and are not set.
    imlib_image_set_has_alpha(0);
    ColorImageT<T> result = convertCurrent<T>(file);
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
    if (imlib_context_get_image() == nullptr)
        throw Exception("ImageOp::save", "Unable to save file: " + file);
    const std::string ext = extension(file, '.');
    imlib_image_set_format(ext.empty() ? "png" : ext.c_str());
    Imlib_Load_Error error = IMLIB_LOAD_ERROR_NONE;
    imlib_save_image_with_error_return(file.c_str(), &error);
    releaseCurrent();
    if (error != IMLIB_LOAD_ERROR_NONE)
        throw Exception("ImageOp::save", "Unable to save file: " + file);
}

std::string ImageIO::imageFormat(const std::string& file) {
    Imlib_Image loaded = imlib_load_image_without_cache(file.c_str());
    if (loaded == nullptr) return std::string();
    imlib_context_set_image(loaded);
    const char* format = imlib_image_format();
    std::string result = format != nullptr ? std::string(format) : std::string();
    releaseCurrent();
    return result;
}

blitz::TinyVector<int, 2> ImageIO::size(const std::string& file) {
    Imlib_Image loaded = imlib_load_image_without_cache(file.c_str());
    if (loaded == nullptr) throw Exception(kReadLocation, kReadMessage + file);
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
