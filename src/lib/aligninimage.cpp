// The code of ovra/aligninimage.h: the best detection of each image cut out of the input image and
// saved, with a score histogram of the cuts.

#include "ovra/aligninimage.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "ovra/exception.h"
#include "ovra/extendborder.h"
#include "ovra/fileidentity.h"
#include "ovra/imageio.h"
#include "ovra/markimage.h"

namespace ovra {

namespace {

// A corner as "2 [ " + each component in 10 characters + " ]".
void printCorner(std::ostream& os, const blitz::TinyVector<int, 2>& v) {
    os << 2 << " [ " << std::setw(10) << v[0] << std::setw(10) << v[1] << " ]";
}

// The largest side an image file can have.
const long long kMaxSide = 32767;

}  // namespace

AlignInImage::AlignInImage(std::string out, bool outIsDir, blitz::TinyVector<int, 2> margin,
                           blitz::TinyVector<int, 2> window, const std::string& histFile, float lo,
                           float range, float width)
    : HistProcessor(histFile, lo, range, width),
      out(std::move(out)),
      outIsDir(outIsDir),
      margin(margin),
      window(window) {}

AlignInImage::~AlignInImage() = default;

std::string AlignInImage::toString() {
    return "Align Input Image Post Process Result";
}

void AlignInImage::finish() {
    saveCounts();
}

void AlignInImage::write(std::list<DetectInfo>::const_iterator first,
                         std::list<DetectInfo>::const_iterator last, std::string image) {
    using V = blitz::TinyVector<int, 2>;
    const std::string name = MarkImage::outputName(out, outIsDir, image, ".png");
    if (sameFile(name, image))
        throw Exception("AlignInImage::write()",
                        "Output image would overwrite input image: " + image);
    IntColorImage img;
    ImageIO::read(image, img);
    const V extent(img.extent(0), img.extent(1));

    DetectInfo best;
    if (first != last) {
        auto choice = first;
        for (auto it = first; it != last; ++it)
            if (it->score > choice->score) choice = it;
        best = *choice;
        HistProcessor::operator()(best.score);
    } else {
        if (extent[0] < window[0] || extent[1] < window[1]) return;
        best = DetectInfo(0.0f, 1.0f, (extent[0] - window[0]) / 2, (extent[1] - window[1]) / 2,
                          window[0], window[1]);
    }

    // Corners in 64 bits: a far-off box must not overflow.
    const long long ax = static_cast<long long>(best.x) - margin[0];
    const long long ay = static_cast<long long>(best.y) - margin[1];
    const long long cw = static_cast<long long>(best.width) + 2LL * margin[0];
    const long long ch = static_cast<long long>(best.height) + 2LL * margin[1];
    if (cw < 1 || ch < 1)
        throw Exception("AlignInImage::write()", "Aligned image would be empty: " + image);
    const long long bytes = imageBytes(cw, ch, sizeof(IntColor));
    if (cw > kMaxSide || ch > kMaxSide || bytes > kMaxBuiltImageBytes) {
        std::ostringstream msg;
        msg << "Aligned image too large: " << image << " (" << cw << "x" << ch
            << " pixels with alignmargin " << margin[0] << "," << margin[1] << "; at most "
            << kMaxSide << " per side and " << kMaxBuiltImageBytes << " bytes)";
        throw Exception("AlignInImage::write()", msg.str());
    }
    const long long bx = ax + cw - 1, by = ay + ch - 1;
    const long long lox = std::max(ax, 0LL), loy = std::max(ay, 0LL);
    const long long hix = std::min<long long>(bx, extent[0] - 1);
    const long long hiy = std::min<long long>(by, extent[1] - 1);

    // The covered part of the image is copied in and its edges are replicated outward, so
    // every output pixel takes the nearest covered pixel (corners the nearest corner). A box
    // wholly outside the image covers nothing: its crop stays black.
    IntColorImage crop(static_cast<int>(cw), static_cast<int>(ch));
    crop = IntColor(0, 0, 0);
    if (lox <= hix && loy <= hiy) {
        for (long long u = 0; u < cw; ++u) {
            const long long x = std::min(std::max(u + ax, lox), hix);
            for (long long v = 0; v < ch; ++v) {
                const long long y = std::min(std::max(v + ay, loy), hiy);
                crop(static_cast<int>(u), static_cast<int>(v)) =
                    img(static_cast<int>(x), static_cast<int>(y));
            }
        }
    }
    ImageIO::write(name, crop);

    // The clipped corners; for a box wholly outside the image they are clamped into int range
    // and lo exceeds hi in that dimension.
    auto clampInt = [](long long v) {
        return static_cast<int>(
            std::min<long long>(std::max<long long>(v, std::numeric_limits<int>::min()),
                                std::numeric_limits<int>::max()));
    };
    std::cout << image << best << '\0' << " Domain ";
    printCorner(std::cout, V(clampInt(lox), clampInt(loy)));
    std::cout << ", ";
    printCorner(std::cout, V(clampInt(hix), clampInt(hiy)));
    std::cout << '\0' << std::endl;
}

}  // namespace ovra
