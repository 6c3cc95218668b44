// CompactImage: the byte copy of a colour image whose components are integers 0..255.
#include "ovra/compactimage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ovra/cpudispatch.h"
#include "ovra/hugepages.h"

#if OVRA_SIMD_X86
#include <emmintrin.h>
#endif

namespace ovra {

namespace {

#if OVRA_SIMD_X86
namespace sse2 {
#include "compactimage_sse2.inc"
}  // namespace sse2
#endif

// The vector part of copyBytes per unit (null for the plain loop): copies whole groups of
// values, sets the count done, false when a value has no byte.
typedef bool (*CopyGroups)(const float* in, std::size_t n, std::uint8_t* out, std::size_t& done);

CopyGroups copyGroups() {
    static const CopyGroups table[] = {
        nullptr,
#if OVRA_SIMD_X86
        // AVX2 and AVX-512 take the SSE2 form: the copy is made once per image.
        sse2::copyBytes16, sse2::copyBytes16, sse2::copyBytes16,
#endif
    };
    return simd::forUnit(table, simd::active());
}

// The byte of value v when v is an integer 0..255 with the bits of that integer (so not -0),
// else -1.
int byteOf(float v) {
    if (!(v >= 0.0f && v <= 255.0f)) return -1;
    const int i = static_cast<int>(v);
    const float back = static_cast<float>(i);
    return std::memcmp(&back, &v, sizeof v) == 0 ? i : -1;
}

// Copies n floats into bytes; false (out partly written) when one of them has no byte.
bool copyBytes(const float* in, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
    // Whole groups of the vector unit first.
    if (CopyGroups groups = copyGroups()) {
        if (!groups(in, n, out, i)) return false;
    }
    for (; i < n; ++i) {
        const int b = byteOf(in[i]);
        if (b < 0) return false;
        out[i] = static_cast<std::uint8_t>(b);
    }
    return true;
}

// A buffer of n bytes (n > 0), on huge pages where it holds whole blocks of them.
std::unique_ptr<std::uint8_t[]> newBytes(std::size_t n) {
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[n]);
    adviseHugePagesWithin(bytes.get(), n);
    return bytes;
}

}  // namespace

CompactImage CompactImage::ofExtent(const IVec2& extent) {
    CompactImage copy;
    if (extent[0] <= 0 || extent[1] <= 0) return copy;
    copy.bytes =
        newBytes(3 * static_cast<std::size_t>(extent[0]) * static_cast<std::size_t>(extent[1]));
    copy.size = extent;
    return copy;
}

CompactImage::CompactImage(const ColorImage& image) {
    const int w = image.extent(0), h = image.extent(1);
    if (w <= 0 || h <= 0) return;
    const std::size_t n = 3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::unique_ptr<std::uint8_t[]> copy = newBytes(n);
    if (image.stride(1) == 1 && image.stride(0) == h) {
        if (!copyBytes(reinterpret_cast<const float*>(image.dataFirst()), n, copy.get())) return;
    } else {
        std::uint8_t* out = copy.get();
        const int x0 = image.lbound(0), y0 = image.lbound(1);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                for (int c = 0; c < 3; ++c) {
                    const int b = byteOf(image(x0 + x, y0 + y)[c]);
                    if (b < 0) return;
                    *out++ = static_cast<std::uint8_t>(b);
                }
    }
    bytes = std::move(copy);
    size = IVec2(w, h);
}

}  // namespace ovra
