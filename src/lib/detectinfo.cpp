// The code of ovra/detectinfo.h: one scored window, or one fused detection, in input-image
// coordinates.

#include "ovra/detectinfo.h"

#include <iomanip>

namespace ovra {

void DetectInfo::print(std::ostream& os) const {
    os << std::setw(6) << x << ' ' << std::setw(6) << y << ' ' << std::setw(6) << width << ' '
       << std::setw(6) << height << ' ';
    os << std::setprecision(5) << std::setw(9) << scale << ' ';
    os << std::scientific << std::setprecision(8) << std::setw(13) << score;
    os << std::fixed;
}

std::ostream& operator<<(std::ostream& os, const DetectInfo& d) {
    d.print(os);
    return os;
}

}  // namespace ovra
