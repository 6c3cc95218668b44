#include "ovra/gradprocessor.h"

#include <iomanip>
#include <sstream>
#include <vector>

namespace ovra {

blitz::Array<int, 2> toOrientation(const blitz::Array<float, 2>& angle, bool semicirc) {
    blitz::Array<int, 2> orientation(angle.lbound(), angle.extent());
    for (int x = angle.lbound(0); x <= angle.ubound(0); ++x)
        for (int y = angle.lbound(1); y <= angle.ubound(1); ++y) {
            const int o = orientationOf(angle(x, y));
            orientation(x, y) = semicirc ? foldOrientation(o) : o;
        }
    return orientation;
}

std::string withScale(const std::string& description, float scale) {
    std::ostringstream os;
    os << description << ", scale " << std::setw(3) << std::setprecision(1) << scale;
    return os.str();
}

void writeCodeAndScale(BiOStream& os, int code, float scale) {
    os.write(reinterpret_cast<const char*>(&code), sizeof code);
    os.write(reinterpret_cast<const char*>(&scale), sizeof scale);
}

namespace detail {

DescProcessor<float>::InfoType colourGradientInfo(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>& s, bool semicirc, bool sqrtRemap) {
    static_assert(sizeof(blitz::TinyVector<float, 3>) == 3 * sizeof(float),
                  "packed colour vectors");
    const int nx = s.extent(0), ny = s.extent(1);
    blitz::Array<float, 2> magnitude(s.lbound(), s.extent());
    blitz::Array<int, 2> orientation(s.lbound(), s.extent());
    if (nx == 0 || ny == 0) return DescProcessor<float>::InfoType(magnitude, orientation);

    // Columns (fixed x) of the remapped image as packed floats, taken straight from s when it
    // is stored that way and needs no remap, otherwise made on demand in a ring of four
    // columns (the pass asks for columns in non-decreasing order, at most three at a time).
    const long sy = s.stride(1);
    const bool direct = !sqrtRemap && sy == 1;
    const long col = 3L * ny;
    std::vector<float> ring(direct ? 0 : 4 * col);
    int tag[4] = {-1, -1, -1, -1};
    auto column = [&](int x) -> const float* {
        const float* src = s(s.lbound(0) + x, s.lbound(1)).data();
        if (direct) return src;
        float* dst = &ring[(x & 3) * col];
        if (tag[x & 3] != x) {
            tag[x & 3] = x;
            for (int y = 0; y < ny; ++y, src += 3 * sy) {
                for (int c = 0; c < 3; ++c)
                    dst[3 * y + c] = sqrtRemap ? sqrtf_exact(src[c]) : src[c];
            }
        }
        return dst;
    };

    float* mag = magnitude.dataFirst();
    int* ori = orientation.dataFirst();
    const bool hasDx = nx >= 3, hasDy = ny >= 3;
    for (int x = 0; x < nx; ++x) {
        // Border columns take the difference of their inner neighbour.
        const float* prev = nullptr;
        const float* next = nullptr;
        if (hasDx) {
            const int cx = x == 0 ? 1 : (x == nx - 1 ? nx - 2 : x);
            prev = column(cx - 1);
            next = column(cx + 1);
        }
        const float* here = column(x);
        float* m = mag + static_cast<long>(x) * ny;
        int* o = ori + static_cast<long>(x) * ny;
        for (int y = 0; y < ny; ++y) {
            const int cy = !hasDy ? 1 : (y == 0 ? 1 : (y == ny - 1 ? ny - 2 : y));
            float dx[3], dy[3], mc[3];
            for (int c = 0; c < 3; ++c) {
                dx[c] = hasDx ? next[3 * y + c] - prev[3 * y + c] : 0.0f;
                dy[c] = hasDy ? here[3 * (cy + 1) + c] - here[3 * (cy - 1) + c] : 0.0f;
                const float sq = dx[c] * dx[c] + dy[c] * dy[c];
                mc[c] = sqrtf_exact(sq);
            }
            int k = 0;
            if (mc[1] > mc[k]) k = 1;
            if (mc[2] > mc[k]) k = 2;
            m[y] = mc[k];
            const int deg = orientationOfGradient(dy[k], dx[k]);
            o[y] = semicirc ? foldOrientation(deg) : deg;
        }
    }
    return DescProcessor<float>::InfoType(magnitude, orientation);
}

}  // namespace detail

template class GradProcessor_NoSmooth<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageLab, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra
