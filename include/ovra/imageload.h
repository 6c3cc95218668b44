#ifndef OVRA_IMAGELOAD_H
#define OVRA_IMAGELOAD_H

// Opening an image file through Imlib2 once its content was inspected (see imageheader.h):
// only the formats read, whole, within the size limit, and only by their own loader.

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>

#include <functional>
#include <string>

#include "ovra/imageheader.h"

namespace ovra {

// Width and height a GIF file declares: per side, the larger of the logical screen and of the
// first image descriptor (the image loader decodes that frame before its size can be asked).
// Both 0 when the file is not a readable regular file starting with a GIF signature; the
// screen alone when the file ends (or has no image) before the first descriptor. Reads the
// file's header and skips extension blocks by their lengths; never throws.
void gifDeclaredSize(const std::string& file, long long& width, long long& height);

// The verdict of inspectImage on the content of file. A file that cannot be opened, or is not
// a regular file, gets empty format and kind and the refusal "cannot be opened as a file".
// Never throws except std::bad_alloc.
ImageHeader inspectImageFile(const std::string& file);

// Opens file as a decoded Imlib2 image after its content passed inspectImage: only a file in a
// format read, with a whole header, pixel data as long as the header declares and a size within
// the limit reaches the image library, and then only that format's loader (no other loader of
// the library is tried on it). The pixels the decoder leaves unset of a file that gives them
// (ImageHeader::unset) are written into the image from the file's own values, and rows the
// decoder gives reversed (ImageHeader::rowsReversed) are put back in order, before it is
// returned. Returns the image (never null), not made current. Throws
// ovra::Exception(location, prefix + file), nothing decoded or kept then, when the file cannot
// be opened, is not a regular file, inspectImage refuses it, the loaders cannot be limited or
// the loader fails.
//
// parallel, when not empty, runs part(0) .. part(parts - 1) each once, on any threads, and
// returns when all have run (as ImageIO::Spread does). The check that inflates a PNG's image data,
// or reads a PNM's samples, then runs as one part beside the decoding as another, on a thread of
// parallel's choosing (the caller's thread must hold off every other use of the image library
// meanwhile). The same image and the same exceptions: an image whose data the check refuses is
// released after decoding, before the refusal is thrown.
using ParallelParts = std::function<void(int parts, const std::function<void(int)>& part)>;
Imlib_Image loadImageChecked(const std::string& file, const char* location,
                             const std::string& prefix,
                             const ParallelParts& parallel = ParallelParts());

// Releases image (not null) and drops it from the library's cache; the current image stays as
// it was, or none when it was this one. Never throws.
void releaseImage(Imlib_Image image);

// Makes every loader of the image library available, for saving (loadImageChecked limits them
// to one); code that saves through the image library directly calls it first. Returns false
// when that could not be done. Never throws.
bool allowAllImageLoaders();

// Makes the loader that saves images of `format` (a format name such as "png" or "JPG")
// available, alone where the format is known to be saved by one loader, else with every other
// (as allowAllImageLoaders); code that saves through the image library calls it first. Returns
// false when that could not be done.
bool allowImageSaver(const std::string& format);

}  // namespace ovra

#endif
