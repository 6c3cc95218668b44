// The code of realtext.h: numbers as text for the training-file writers, exactly as the C library
// prints them.

#include "realtext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

typedef unsigned __int128 u128;

// 10^k for k = 0..31 (10^31 < 2^104).
struct PowersOfTen {
    u128 p[32];
    PowersOfTen() {
        p[0] = 1;
        for (int k = 1; k < 32; ++k) p[k] = p[k - 1] * 10;
    }
};
const PowersOfTen kTen;

// 10^k as doubles for k = -45..38 (index k + 45).
struct PowersOfTenDouble {
    double p[84];
    PowersOfTenDouble() {
        for (int k = -45; k <= 38; ++k) p[k + 45] = std::pow(10.0, k);
    }
};
const PowersOfTenDouble kTenDouble;

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The C library's text, for the values the fast path leaves out.
char* viaPrintf(char* out, double v) {
    char buf[kRealTextMax + 8];
    const int n = std::snprintf(buf, sizeof buf, "%.15e", v);
    std::memcpy(out, buf, static_cast<std::size_t>(n));
    return out + n;
}

// m * 2^-s rounded to an integer, ties to even (s from 1 to 127).
inline std::uint64_t roundShift(u128 n, int s) {
    const u128 q = n >> s;
    const u128 r = n - (q << s);
    const u128 half = static_cast<u128>(1) << (s - 1);
    std::uint64_t d = static_cast<std::uint64_t>(q);
    if (r > half || (r == half && (d & 1))) ++d;
    return d;
}

}  // namespace

char* formatReal(char* out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int field = static_cast<int>((bits >> 23) & 0xff);
    const std::uint32_t m = (bits & 0x7fffff) | 0x800000u;
    // Fast path: normal values from 1e-16 up to 2^24 (m * 2^e with e < 0); the exact value
    // is m / 2^s, and its 16 significant digits are m * 10^k / 2^s rounded, k = 15 - E.
    const int s = 150 - field;
    if ((bits & 0x7fffffffu) == 0) {
        static const char zero[] = "0.000000000000000e+00";
        if (bits >> 31) *out++ = '-';
        std::memcpy(out, zero, sizeof zero - 1);
        return out + sizeof zero - 1;
    }
    if (field == 0 || field == 0xff || s < 1) return viaPrintf(out, v);
    const double a = std::fabs(static_cast<double>(v));
    if (!(a >= 1e-16)) return viaPrintf(out, v);
    // E = floor(log10(a)) from the binary exponent b (2^b <= a < 2^(b+1)): floor(b * log10(2))
    // or one more; a wrong guess is put right below by the digit count.
    const int b = field - 127;
    int E = (b * 78913) >> 18;
    if (E + 1 <= 38 && a >= kTenDouble.p[E + 1 + 45]) ++E;
    std::uint64_t d = 0;
    for (int attempt = 0;; ++attempt) {
        const int k = 15 - E;
        if (k < 0 || k > 31 || attempt > 2) return viaPrintf(out, v);
        // 10^k fits 64 bits up to k = 19: one 64 x 64 -> 128 product then.
        const u128 n = k <= 19 ? static_cast<u128>(m) * static_cast<std::uint64_t>(kTen.p[k])
                               : static_cast<u128>(m) * kTen.p[k];
        d = roundShift(n, s);
        if (d >= 10000000000000000ull)
            ++E;
        else if (d < 1000000000000000ull)
            --E;
        else
            break;
    }
    if (bits >> 31) *out++ = '-';
    // d has 16 digits: one before the point, 15 after; two halves of eight, each as four pairs.
    char digits[16];
    std::uint32_t halves[2] = {static_cast<std::uint32_t>(d / 100000000u),
                               static_cast<std::uint32_t>(d % 100000000u)};
    for (int h = 0; h < 2; ++h) {
        std::uint32_t x = halves[h];
        for (int i = 6; i >= 0; i -= 2) {
            const std::uint32_t pair = x % 100;
            x /= 100;
            digits[8 * h + i] = kDigitPairs[2 * pair];
            digits[8 * h + i + 1] = kDigitPairs[2 * pair + 1];
        }
    }
    *out++ = digits[0];
    *out++ = '.';
    std::memcpy(out, digits + 1, 15);
    out += 15;
    *out++ = 'e';
    *out++ = E < 0 ? '-' : '+';
    const unsigned e = static_cast<unsigned>(E < 0 ? -E : E);
    // Two digits at least (|E| <= 16 here).
    *out++ = kDigitPairs[2 * e];
    *out++ = kDigitPairs[2 * e + 1];
    return out;
}

char* formatReal(char* out, double v) {
    return viaPrintf(out, v);
}

char* formatInt(char* out, long long v) {
    return std::to_chars(out, out + kRealTextMax, v).ptr;
}
