#ifndef OVRA_DETECTINFO_H
#define OVRA_DETECTINFO_H

// One scored window, or one fused detection, in input-image coordinates.

#include <ostream>

namespace ovra {

// One scored window, or one fused detection, in input-image coordinates.
class DetectInfo {
public:
    // All fields zero.
    DetectInfo() = default;
    DetectInfo(float score, float scale, int x, int y, int width, int height, int px = 0,
               int py = 0)
        : score(score), scale(scale), x(x), y(y), width(width), height(height), px(px), py(py) {}

    // Writes x, y, width, height (each in 6 characters and a blank), the scale (9 characters,
    // precision 5, in the stream's current notation), a blank and the score (13 characters,
    // scientific, 8 digits after the point). No line end. Leaves the stream in fixed notation
    // with precision 8, so the next record on the same stream shows its scale in fixed notation.
    void print(std::ostream& os) const;

    float score = 0;  // classifier score; for a fused detection the density of its mode
    float scale = 0;  // pyramid level scale (1 = input size)
    int x = 0;        // left column in the input image
    int y = 0;        // top row in the input image
    int width = 0;    // window width in input-image pixels
    int height = 0;   // window height in input-image pixels
    int px = 0;       // left column inside the pyramid level (0 for fused detections)
    int py = 0;       // top row inside the pyramid level (0 for fused detections)
};

// Calls d.print(os); returns os.
std::ostream& operator<<(std::ostream& os, const DetectInfo& d);

}  // namespace ovra

#endif
