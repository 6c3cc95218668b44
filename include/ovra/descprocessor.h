#ifndef OVRA_DESCPROCESSOR_H
#define OVRA_DESCPROCESSOR_H

// The preprocessor interface of the descriptor engine: a preprocessor turns a colour image (or
// one pyramid level of it) into a per-pixel strength (magnitude) and an integer orientation in
// degrees, from which the block histograms are voted.  This header also holds what all
// preprocessors share: the remap and channel policies, the angle policy, the orientation
// conversion and fold, and the composed text description.

#include <blitz/array.h>

#include <climits>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "ovra/bistream.h"
#include "ovra/cpudispatch.h"

#if OVRA_SIMD_X86
#include <emmintrin.h>
#endif

namespace ovra {
namespace detail {

// The correctly rounded single-precision square root (what std::sqrt gives for a float),
// without the error-reporting branch of the library call on the hot paths.
inline float sqrtf_exact(float v) {
#if OVRA_SIMD_X86
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v)));
#else
    return std::sqrt(v);
#endif
}

}  // namespace detail

// A preprocessor, the first stage of every descriptor.  Only T = float exists.
template <class T>
class DescProcessor {
public:
    typedef T ElementType;
    typedef blitz::TinyVector<T, 3> ColorType;
    typedef blitz::Array<ColorType, 2> ColorImage;
    typedef blitz::Array<T, 2> GreyImage;

    // A preprocessor's result for one image or level.  The arrays share their storage with the
    // arrays the record was made from; copying a record copies no elements.
    struct InfoType {
        // Empty record: empty arrays, extent (0, 0).
        InfoType() : extent(0, 0) {}
        // Refers to the storage of both arrays; extent is the magnitude's extent.  Nothing is
        // checked (the two extents are not compared).
        InfoType(blitz::Array<T, 2> mag, blitz::Array<int, 2> orient)
            : magnitude(mag), orientation(orient), extent(mag.extent()) {}

        blitz::Array<T, 2> magnitude;      // per-pixel strength, never negative
        blitz::Array<int, 2> orientation;  // per-pixel orientation, integer degrees
        blitz::TinyVector<int, 2> extent;  // extent of magnitude at construction
    };

    DescProcessor() {}
    virtual ~DescProcessor() {}

    // Magnitude and orientation of a colour image, in new arrays with the image's index range
    // (lower bounds and extents).  The image is not changed.
    virtual InfoType operator()(const ColorImage& image) const = 0;
    // The same for a grey image.
    virtual InfoType operator()(const GreyImage& image) const = 0;

    // The result of operator() for a colour image given strip by strip (runs of consecutive
    // columns, left to right), bit for bit, without the image being held whole.
    class ColumnStream {
    public:
        virtual ~ColumnStream() {}
        // Columns first .. first + strip.extent(0) - 1 of the image: first is the count of
        // columns given before, strip (any index range) has the image's height. The strip need
        // not outlive the call. Throws ovra::Exception for a strip out of turn, of another
        // height or past the image's last column.
        virtual void add(const ColorImage& strip, int first) = 0;
        // After the last column: what operator() gives for the whole image, indexed from
        // (0, 0). Throws ovra::Exception when columns are missing, std::logic_error when the
        // stream keeps only its last columns (keepLast).
        virtual InfoType finish() = 0;
        // Keeps only the last `columns` columns made instead of the whole result: column x of
        // the image goes to column x % columns of magnitude and orientation (the caller's, each
        // columns * height values, a column's pixels one after the other; columns a power of
        // two of at least 4). Asked before the first add; false, with nothing changed, when the
        // stream cannot (or columns is not such a number).
        virtual bool keepLast(int columns, float* magnitude, int* orientation) {
            (void)columns;
            (void)magnitude;
            (void)orientation;
            return false;
        }
        // Columns whose values are final so far: 0 .. made() - 1 (a column waits for the
        // columns after it that its values read).
        virtual int made() const { return 0; }
    };
    // A stream for a colour image of the given extent, or null when the processor takes such
    // an image only whole (then operator() is the way).
    virtual std::unique_ptr<ColumnStream> columnStream(
        const blitz::TinyVector<int, 2>& extent) const {
        (void)extent;
        return nullptr;
    }
    // The quoted text description, e.g. "'Sqrt Grad (no smooth) Order 2, ChMax '".
    virtual std::string toString() const = 0;
    // The method code 0x01RR00SS (RR: pre-remap, SS: 01 unsmoothed, 03 smoothed).
    virtual int toMethod() const = 0;
    // Writes toString() into the stream and nothing else (no line end).
    virtual void print(std::ostream& os) const { os << toString(); }
    // Writes the binary record: toMethod() as 4 raw bytes in host order.  Smoothed processors
    // append their scale as a float32.  A failed stream keeps its error state; nothing throws.
    virtual void print(BiOStream& os) const {
        const int code = toMethod();
        os.write(reinterpret_cast<const char*>(&code), sizeof code);
    }
};

// Text insertion: calls the processor's print on the stream and returns the stream.
template <class T>
std::ostream& operator<<(std::ostream& os, const DescProcessor<T>& p) {
    p.print(os);
    return os;
}

// ---------------------------------------------------------------------------------------------
// Policies.  All are empty, stateless classes.

// Identity remap: its name is empty; images come back unchanged (sharing storage).
struct ImageNoRemap {
    const char* toString() const { return ""; }
    template <class T>
    blitz::Array<blitz::TinyVector<T, 3>, 2> operator()(
        const blitz::Array<blitz::TinyVector<T, 3>, 2>& image) const {
        return image;
    }
    template <class T>
    blitz::Array<T, 2> operator()(const blitz::Array<T, 2>& image) const {
        return image;
    }
};

// Square-root remap: a new image whose every component is the single-precision square root
// of the input component.  The result has the input's index range and default storage.
struct ImageSqrtRemap {
    const char* toString() const { return "Sqrt"; }
    template <class T>
    blitz::Array<blitz::TinyVector<T, 3>, 2> operator()(
        const blitz::Array<blitz::TinyVector<T, 3>, 2>& image) const {
        static_assert(sizeof(blitz::TinyVector<T, 3>) == 3 * sizeof(T), "packed colour vectors");
        blitz::Array<blitz::TinyVector<T, 3>, 2> out(image.lbound(), image.extent());
        const int nx = image.extent(0), ny = image.extent(1);
        if (nx == 0 || ny == 0) return out;
        const long sy = image.stride(1);
        for (int x = 0; x < nx; ++x) {
            const T* src = image(image.lbound(0) + x, image.lbound(1)).data();
            T* dst = out(out.lbound(0) + x, out.lbound(1)).data();
            for (int y = 0; y < ny; ++y, src += 3 * sy, dst += 3) {
                dst[0] = detail::sqrtf_exact(src[0]);
                dst[1] = detail::sqrtf_exact(src[1]);
                dst[2] = detail::sqrtf_exact(src[2]);
            }
        }
        return out;
    }
    template <class T>
    blitz::Array<T, 2> operator()(const blitz::Array<T, 2>& image) const {
        blitz::Array<T, 2> out(image.lbound(), image.extent());
        for (int x = image.lbound(0); x <= image.ubound(0); ++x)
            for (int y = image.lbound(1); y <= image.ubound(1); ++y)
                out(x, y) = std::sqrt(image(x, y));
        return out;
    }
};

// The angle of a gradient: out = (float) atan2((double) a, (double) b) per element and
// component, a being atan2's first argument.  out must cover the index range of a and b and
// may be the same array as b.  An out without elements is left alone.
struct AnglePolicy_atan2 {
    template <class T, int R>
    void operator()(const blitz::Array<T, R>& a, const blitz::Array<T, R>& b,
                    blitz::Array<T, R>& out) const;
};

// The orientation of an angle in radians: ((angle * 180) / pi_f) + 180 in single precision,
// truncated; 0 .. 360 for angles in [-pi_f, pi_f]. A NaN angle (the angle of a NaN gradient)
// gives INT_MIN, the value x86's conversion gives and the vector paths keep, on every
// processor (the plain conversion of a NaN is undefined).
inline int orientationOf(float angle) {
    const float pi_f = 3.14159274f;
    const float degrees = ((angle * 180.0f) / pi_f) + 180.0f;
    if (!(degrees > -2147483904.0f && degrees < 2147483648.0f)) return INT_MIN;
    return static_cast<int>(degrees);
}

// Folds an orientation onto the half circle: 0 .. 179 (180 and 360 become 0).
inline int foldOrientation(int orientation) {
    return orientation % 180;
}

// Channel policy: per pixel, the colour channel with the strongest vector (a_c, b_c) supplies
// the magnitude sqrt(a_c^2 + b_c^2) and the angle atan2(b_c, a_c).  Ties keep the lowest
// channel (the comparison is on the single-precision magnitudes).  The gradient processors
// pass the x-derivatives as a and the y-derivatives as b, which must share one index range.
// Returns (magnitude, angle in radians), new arrays with that index range.  Only the winning
// channel's angle is computed; a and b are left unchanged.
struct ChannelMax {
    const char* toString() const { return "ChMax"; }

    template <class M, class A, int N, int R>
    std::pair<blitz::Array<M, R>, blitz::Array<A, R>> operator()(
        const blitz::Array<blitz::TinyVector<M, N>, R>& a,
        const blitz::Array<blitz::TinyVector<A, N>, R>& b) const;

    // Index of the largest of n values; a later value wins only when strictly greater.
    template <class M, int N>
    static int maxChannel(const blitz::TinyVector<M, N>& m) {
        int k = 0;
        for (int c = 1; c < N; ++c)
            if (m[c] > m[k]) k = c;
        return k;
    }
};

// ---------------------------------------------------------------------------------------------

// Binds a channel policy and two remap policies (the second is never applied) to a
// preprocessor and composes its text description.
template <class T, class ChannelPolicy, class RemapPolicy, class PostRemapPolicy>
class DescPrePostProcessor : public DescProcessor<T> {
public:
    DescPrePostProcessor(ChannelPolicy channel, RemapPolicy remap, PostRemapPolicy postRemap)
        : channelPolicy(channel), remapPolicy(remap), postRemapPolicy(postRemap) {}

    // "'" + pre-remap name + " " + name() + ", " + channel name + " " + post-remap name + "'".
    std::string toString() const override {
        std::ostringstream os;
        os << "'" << remapPolicy.toString() << " " << name() << ", " << channelPolicy.toString()
           << " " << postRemapPolicy.toString() << "'";
        return os.str();
    }

    // The fixed name of the processor's kind.
    virtual std::string name() const = 0;

protected:
    ChannelPolicy channelPolicy;
    RemapPolicy remapPolicy;
    PostRemapPolicy postRemapPolicy;
};

// The RR byte of a method code for a pre-remap policy: 0x00 none, 0x01 square root, 0x03 Lab.
template <class RemapPolicy>
struct RemapCode;
template <>
struct RemapCode<ImageNoRemap> {
    static const int value = 0x00;
};
template <>
struct RemapCode<ImageSqrtRemap> {
    static const int value = 0x01;
};

// ---------------------------------------------------------------------------------------------
// Template definitions.

namespace detail {
inline float atan2f_d(float a, float b) {
    return static_cast<float>(std::atan2(static_cast<double>(a), static_cast<double>(b)));
}
inline float atan2Elem(float a, float b) {
    return atan2f_d(a, b);
}
template <int N>
blitz::TinyVector<float, N> atan2Elem(const blitz::TinyVector<float, N>& a,
                                      const blitz::TinyVector<float, N>& b) {
    blitz::TinyVector<float, N> r;
    for (int c = 0; c < N; ++c) r[c] = atan2f_d(a[c], b[c]);
    return r;
}
}  // namespace detail

template <class T, int R>
void AnglePolicy_atan2::operator()(const blitz::Array<T, R>& a, const blitz::Array<T, R>& b,
                                   blitz::Array<T, R>& out) const {
    static_assert(R == 2, "AnglePolicy_atan2 is defined for two-dimensional arrays");
    if (out.numElements() == 0) return;
    for (int x = out.lbound(0); x <= out.ubound(0); ++x)
        for (int y = out.lbound(1); y <= out.ubound(1); ++y)
            out(x, y) = detail::atan2Elem(a(x, y), b(x, y));
}

template <class M, class A, int N, int R>
std::pair<blitz::Array<M, R>, blitz::Array<A, R>> ChannelMax::operator()(
    const blitz::Array<blitz::TinyVector<M, N>, R>& a,
    const blitz::Array<blitz::TinyVector<A, N>, R>& b) const {
    static_assert(R == 2, "ChannelMax is defined for two-dimensional arrays");
    blitz::Array<M, R> magnitude(a.lbound(), a.extent());
    blitz::Array<A, R> angle(a.lbound(), a.extent());
    const int lx = a.lbound(0), ly = a.lbound(1);
    const int nx = a.extent(0), ny = a.extent(1);
    if (nx <= 0 || ny <= 0) return std::make_pair(magnitude, angle);
    const long sa = a.stride(1), sb = b.stride(1);
    for (int x = 0; x < nx; ++x) {
        const blitz::TinyVector<M, N>* pa = &a(lx + x, ly);
        const blitz::TinyVector<A, N>* pb = &b(lx + x, ly);
        M* pm = &magnitude(lx + x, ly);
        A* pg = &angle(lx + x, ly);
        for (int y = 0; y < ny; ++y) {
            const blitz::TinyVector<M, N>& va = pa[y * sa];
            const blitz::TinyVector<A, N>& vb = pb[y * sb];
            blitz::TinyVector<M, N> m;
            for (int c = 0; c < N; ++c) {
                const M ax = va[c], by = vb[c];
                const M s = ax * ax + by * by;
                m[c] = std::sqrt(s);
            }
            const int k = maxChannel(m);
            pm[y] = m[k];
            pg[y] = detail::atan2f_d(vb[k], va[k]);
        }
    }
    return std::make_pair(magnitude, angle);
}

}  // namespace ovra

#endif
