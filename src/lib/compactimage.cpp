#include "ovra/compactimage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ovra/cpudispatch.h"

#if OVRA_SIMD_X86
#include <emmintrin.h>
#endif

namespace ovra {

namespace {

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
#if OVRA_SIMD_X86
    // 16 values at a time: each one's bits must survive the round trip through an integer, and
    // the integers must lie in 0..255. Checked every 4096 values, so that an image that has no
    // copy is left early.
    while (i + 16 <= n) {
        const std::size_t end = i + std::min<std::size_t>(4096, (n - i) / 16 * 16);
        __m128i same = _mm_set1_epi32(-1), bits = _mm_setzero_si128();
        for (; i < end; i += 16) {
            __m128i v[4];
            for (int j = 0; j < 4; ++j) {
                const __m128 f = _mm_loadu_ps(in + i + 4 * j);
                v[j] = _mm_cvttps_epi32(f);
                same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(_mm_cvtepi32_ps(v[j])),
                                                           _mm_castps_si128(f)));
                bits = _mm_or_si128(bits, v[j]);
            }
            const __m128i words = _mm_packs_epi32(v[0], v[1]), words2 = _mm_packs_epi32(v[2], v[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words2));
        }
        const __m128i outside = _mm_andnot_si128(_mm_set1_epi32(255), bits);
        if (_mm_movemask_epi8(same) != 0xffff ||
            _mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xffff)
            return false;
    }
#endif
    for (; i < n; ++i) {
        const int b = byteOf(in[i]);
        if (b < 0) return false;
        out[i] = static_cast<std::uint8_t>(b);
    }
    return true;
}

}  // namespace

CompactImage CompactImage::ofExtent(const IVec2& extent) {
    CompactImage copy;
    if (extent[0] <= 0 || extent[1] <= 0) return copy;
    copy.bytes.reset(new std::uint8_t[3 * static_cast<std::size_t>(extent[0]) *
                                      static_cast<std::size_t>(extent[1])]);
    copy.size = extent;
    return copy;
}

CompactImage::CompactImage(const ColorImage& image) {
    const int w = image.extent(0), h = image.extent(1);
    if (w <= 0 || h <= 0) return;
    const std::size_t n = 3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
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
