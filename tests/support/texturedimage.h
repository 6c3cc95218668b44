#ifndef OVRA_TESTS_TEXTUREDIMAGE_H
#define OVRA_TESTS_TEXTUREDIMAGE_H

// A small image with some texture, so that its gradients are not all zero.

#include <string>

#include "ovra/imageio.h"

namespace testutil {

// Writes a w x h image whose three channels vary with x and y in different ways (any format the
// image library saves by the file's extension; the image library's error when it cannot).
inline void writeTexturedImage(const std::string& file, int w, int h) {
    ovra::IntColorImage img(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            img(x, y) = ovra::IntColor((x * 37 + y * 11) % 256, (x * y) % 256, (y * 23) % 256);
    ovra::ImageIO::write(file, img);
}

}  // namespace testutil

#endif
