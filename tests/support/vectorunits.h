// The vector units a kernel test runs on: every unit this processor supports, from the plain
// loops (simd::Level::Scalar) up to simd::supported(), each once and named in the failures.
#ifndef OVRA_TEST_VECTORUNITS_H
#define OVRA_TEST_VECTORUNITS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovra/cpudispatch.h"

namespace ovra {
namespace test {

// The units this processor (and this build) supports, narrowest first: Scalar, then SSE2, AVX2
// and AVX-512 as far as simd::supported() reaches.  Never empty (Scalar is always there).
inline std::vector<simd::Level> supportedUnits() {
    std::vector<simd::Level> units;
    for (simd::Level l :
         {simd::Level::Scalar, simd::Level::SSE2, simd::Level::AVX2, simd::Level::AVX512})
        if (l <= simd::supported()) units.push_back(l);
    return units;
}

// Runs body(unit) once per supported unit, narrowest first, with simd::active() capped at that
// unit for the call and every failure inside traced with "vector unit <name>".  The previous
// limit is restored afterwards, also when body throws.
template <class Body>
void forEachUnit(Body&& body) {
    for (simd::Level unit : supportedUnits()) {
        SCOPED_TRACE(std::string("vector unit ") + simd::name(unit));
        const simd::ScopedLimit limit(unit);
        body(unit);
    }
}

}  // namespace test
}  // namespace ovra

#endif
