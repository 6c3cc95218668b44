#ifndef OVRA_LAB_H
#define OVRA_LAB_H

// CIE Lab colour remapping of RGB images.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

namespace ovra {

// Maps one RGB pixel to (L, a, b): BT.709 primaries, D65 white, components divided by
// maxValue, pow(., exponent) in place of the cube root; L has the linear segment below
// Y = 0.008856, a and b do not. All in double; the result is converted to T. No clamping.
template <typename T>
struct RGB2LabFunctor {
    double maxValue;
    double exponent;

    RGB2LabFunctor(double maxValue, double exponent) : maxValue(maxValue), exponent(exponent) {}

    blitz::TinyVector<T, 3> operator()(const blitz::TinyVector<T, 3>& rgb) const;
};

// Remap policy of the "Lab" preprocessors.
class ImageLab {
public:
    // A new image with the input's extent and base holding (L', a', b'): L * 2.55,
    // (a + 87) * 255/186 and (b + 108) * 255/203, each roughly 0..255 for inputs in 0..255;
    // nothing is clamped. The input is not changed. Instance for T = float.
    template <typename T>
    blitz::Array<blitz::TinyVector<T, 3>, 2> operator()(
        const blitz::Array<blitz::TinyVector<T, 3>, 2>& image) const;

    // Grey images pass unchanged (the result shares the input's storage).
    template <typename T>
    blitz::Array<T, 2> operator()(const blitz::Array<T, 2>& image) const {
        return image;
    }

    // "Lab"
    const char* toString() const { return "Lab"; }
};

extern template struct RGB2LabFunctor<float>;
extern template blitz::Array<blitz::TinyVector<float, 3>, 2> ImageLab::operator()<float>(
    const blitz::Array<blitz::TinyVector<float, 3>, 2>&) const;

}  // namespace ovra

#endif
