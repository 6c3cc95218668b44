#ifndef OVRA_MEX_MEXUTIL_H
#define OVRA_MEX_MEXUTIL_H

// Small helpers shared by the MEX entry points: extents as signed 64-bit values, whatever
// width the host gives mwSize.

#include <cmath>
#include <cstdint>

#include "mex.h"

namespace ovra {
namespace mex {

// Extent i of a (1 beyond the stored dimensions).
inline std::int64_t extent(const mxArray* a, std::int64_t i) {
    const std::int64_t n = static_cast<std::int64_t>(mxGetNumberOfDimensions(a));
    return i < n ? static_cast<std::int64_t>(mxGetDimensions(a)[i]) : 1;
}

inline std::int64_t dimCount(const mxArray* a) {
    return static_cast<std::int64_t>(mxGetNumberOfDimensions(a));
}

// Class double and stored full: the data of a sparse array holds only its non-zero values, so
// it cannot be read as a column-major array of its extents.
inline bool isRealDouble(const mxArray* a) {
    return mxGetClassID(a) == mxDOUBLE_CLASS && !mxIsSparse(a);
}

// Truncates a scalar argument towards zero when it lies in [lo, hi]; false for NaN or a value
// outside, whose conversion to an integer would be undefined.
inline bool truncateScalar(double v, double lo, double hi, std::int64_t* out) {
    if (!(v >= lo && v <= hi)) return false;
    *out = static_cast<std::int64_t>(std::trunc(v));
    return true;
}

// The most memory one output array whose size an argument chooses (not the size of an input)
// may take. The host grants larger requests that the machine cannot back and the process is
// then killed as the kernel writes them, so such calls are refused before anything is made.
constexpr double kMaxOutputBytes = 1073741824.0;  // 1 GiB

// Whether an output of elements values of bytesPerElement bytes each stays within
// kMaxOutputBytes (counts as doubles: their product cannot overflow).
inline bool outputFits(double elements, double bytesPerElement) {
    return elements * bytesPerElement <= kMaxOutputBytes;
}

// Scratch memory from the host, zero-filled, released when the object goes away.
template <typename T>
class MxBuffer {
public:
    explicit MxBuffer(std::int64_t count)
        : p(static_cast<T*>(mxCalloc(static_cast<mwSize>(count > 0 ? count : 1),
                                     static_cast<mwSize>(sizeof(T))))) {}
    ~MxBuffer() { mxFree(p); }
    MxBuffer(const MxBuffer&) = delete;
    MxBuffer& operator=(const MxBuffer&) = delete;
    T* get() const { return p; }

private:
    T* p;
};

// Creates a real double array of the given extents (any of them may be 0).
inline mxArray* createDoubleArray(std::int64_t ndims, const std::int64_t* dims) {
    mwSize d[8];
    for (std::int64_t i = 0; i < ndims; ++i) d[i] = static_cast<mwSize>(dims[i]);
    return mxCreateNumericArray(static_cast<mwSize>(ndims), d, mxDOUBLE_CLASS, mxREAL);
}

}  // namespace mex
}  // namespace ovra

#endif
