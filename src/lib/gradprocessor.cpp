#include "ovra/gradprocessor.h"

#include <iomanip>
#include <sstream>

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

template class GradProcessor_NoSmooth<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor_NoSmooth<float, ChannelMax, ImageLab, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class GradProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra
