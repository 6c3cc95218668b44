// The code of ovra/lab.h: CIE Lab colour remapping of RGB images.

#include "ovra/lab.h"

#include <cmath>

namespace ovra {

template <typename T>
blitz::TinyVector<T, 3> RGB2LabFunctor<T>::operator()(const blitz::TinyVector<T, 3>& rgb) const {
    const double R = rgb[0], G = rgb[1], B = rgb[2];
    // Dividing X by 0.950456 and Z by 1.088754 (the sums of their rows) means white (R = G = B =
    // maxValue) gives X = Y = Z = 1.
    const double X = (0.412453 * R + 0.357580 * G + 0.180423 * B) / maxValue / 0.950456;
    const double Y = (0.212671 * R + 0.715160 * G + 0.072169 * B) / maxValue;
    const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / maxValue / 1.088754;
    // The power applies to a and b at every value; only L switches to its linear branch below Y =
    // 0.008856.
    const double fX = std::pow(X, exponent);
    const double fY = std::pow(Y, exponent);
    const double fZ = std::pow(Z, exponent);
    const double L = (Y >= 0.008856) ? 116.0 * fY - 16.0 : 903.3 * Y;
    const double a = (fX - fY) * 500.0;
    const double b = (fY - fZ) * 200.0;
    return blitz::TinyVector<T, 3>(T(L), T(a), T(b));
}

template <typename T>
blitz::Array<blitz::TinyVector<T, 3>, 2> ImageLab::operator()(
    const blitz::Array<blitz::TinyVector<T, 3>, 2>& image) const {
    blitz::Array<blitz::TinyVector<T, 3>, 2> result(image.lbound(), image.extent());
    // An exponent of 1/3 makes the powers cube roots; channels are taken on a 0 to 255 scale.
    const RGB2LabFunctor<T> toLab(255.0, 1.0 / 3.0);
    const double aScale = 255.0 / 186.0;
    const double bScale = 255.0 / 203.0;
    const int x0 = image.lbound(0), x1 = image.ubound(0);
    const int y0 = image.lbound(1), y1 = image.ubound(1);
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            const blitz::TinyVector<T, 3> lab = toLab(image(x, y));
            blitz::TinyVector<T, 3>& out = result(x, y);
            // L runs from 0 (black) to 100 (white), so times 2.55 it spans 0 to 255.
            out[0] = T(double(lab[0]) * 2.55);
            // Shifted then scaled, a = -87 maps to 0 and a = 99 to 255; for b, -108 maps to 0 and
            // 95 to 255.
            out[1] = T(double(T(lab[1] + T(87))) * aScale);
            out[2] = T(double(T(lab[2] + T(108))) * bScale);
        }
    }
    return result;
}

// Only the float forms are instantiated here.
template struct RGB2LabFunctor<float>;
template blitz::Array<blitz::TinyVector<float, 3>, 2> ImageLab::operator()<float>(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>&) const;

}  // namespace ovra
