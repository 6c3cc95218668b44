#ifndef OVRA_IMAGELOAD_H
#define OVRA_IMAGELOAD_H

// Opening an image file through Imlib2 with its size checked before any pixel is decoded.

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>

#include <string>

namespace ovra {

// Bytes a pixel of a converted colour image takes (three floats); images read from files are
// held to imageBytes(width, height, kReadPixelBytes) <= kMaxBuiltImageBytes.
const long long kReadPixelBytes = 12;

// Why an image of width x height pixels is not read: "W x H pixels is larger than the limit of
// 1073741824 bytes (12 bytes a pixel)"; empty when the converted image fits the limit.
std::string imageSizeRefusal(long long width, long long height);

// Width and height a GIF file declares: per side, the larger of the logical screen and of the
// first image descriptor (the image loader decodes that frame before its size can be asked).
// Both 0 when the file is not a readable regular file starting with a GIF signature; the
// screen alone when the file ends (or has no image) before the first descriptor. Reads the
// file's header and skips extension blocks by their lengths; never throws.
void gifDeclaredSize(const std::string& file, long long& width, long long& height);

// Opens file as an Imlib2 image whose pixels are decoded only when first asked for, after
// its declared size passed the check above (a GIF's size is read from the file before Imlib2
// sees it). Returns the image (never null), not made current. Throws
// ovra::Exception(location, prefix + file) when Imlib2 cannot open the file, and
// ovra::Exception(location, prefix + file + ": " + imageSizeRefusal(...)) when the image is too
// large; nothing is decoded or kept then.
Imlib_Image loadImageChecked(const std::string& file, const char* location,
                             const std::string& prefix);

}  // namespace ovra

#endif
