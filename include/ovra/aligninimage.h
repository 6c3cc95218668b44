#ifndef OVRA_ALIGNINIMAGE_H
#define OVRA_ALIGNINIMAGE_H

// The best detection of each image cut out of the input image and saved, with a score histogram of
// the cuts.

#include <blitz/tinyvec2.h>

#include <string>

#include "ovra/histprocessor.h"
#include "ovra/resultholder.h"

namespace ovra {

// Cuts the best detection of each image, widened by a margin, out of the input image and saves
// it; counts the score of each cut detection in a score histogram.
class AlignInImage : public PostProcessResult, public HistProcessor {
public:
    // out: output file, or output directory when outIsDir; margin: added on every side;
    // window: detection window at scale 1 (the cut when an image has no detection); histFile,
    // lo, range, width: the score histogram (empty histFile: none). Throws as HistProcessor.
    AlignInImage(std::string out, bool outIsDir, blitz::TinyVector<int, 2> margin,
                 blitz::TinyVector<int, 2> window, const std::string& histFile, float lo,
                 float range, float width);
    ~AlignInImage() override;

    using HistProcessor::operator();

    // Reads `image` and writes the crop of the first highest-scoring record of [first, last)
    // (or, for an empty range, of the centred window with score 0; nothing when the image is
    // smaller than the window) to out, or out/<base name of image>.png. The crop is the record's
    // box plus the margin on every side; where it lies outside the image each pixel repeats the
    // nearest image pixel (a box wholly outside the image gives a black crop). Prints the input
    // name, the record, NUL, " Domain ", the clipped corners, NUL and a line end on standard
    // output. Throws ovra::Exception: the reader's error for an unreadable image, the writer's
    // when the crop cannot be saved, and at "AlignInImage::write()" with
    // "Output image would overwrite input image: " + image (before anything is written),
    // "Aligned image would be empty: " + image or "Aligned image too large: " + image followed
    // by the crop's size and the margin (a side above 32767 pixels, or more than
    // kMaxBuiltImageBytes of pixels; checked before the crop is allocated).
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string image) override;
    // "Align Input Image Post Process Result".
    std::string toString() override;
    // Writes the histogram count file (see HistProcessor::saveCounts).
    void finish() override;

private:
    std::string out;
    bool outIsDir;
    blitz::TinyVector<int, 2> margin;
    blitz::TinyVector<int, 2> window;
};

}  // namespace ovra

#endif
