// The serialised array readers of the binary streams. The first byte chooses the element type
// and rank; the arrays of the rest are read one after another until the stream fails.

#include <blitz/array.h>

#include <exception>

#include "fuzz_support.h"
#include "ovra/bistream.h"
#include "rawdescio.h"

namespace {

template <class T, int N>
void readAll(ovra::BiIStream& in) {
    blitz::Array<T, N> a;
    for (int i = 0; i < 16 && in; ++i) {
        in >> a;
        if (in && a.numElements() > 0) {
            // Every element is reachable through the array's own indexing.
            volatile T first = *a.begin();
            (void)first;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzz::writeInput(data + 1, size - 1);
    try {
        ovra::BiIStream in(path.c_str());
        switch (data[0] % 5) {
            case 0:
                readAll<float, 1>(in);
                break;
            case 1:
                readAll<float, 2>(in);
                break;
            case 2:
                readAll<double, 1>(in);
                break;
            case 3:
                readAll<blitz::TinyVector<int, 2>, 1>(in);
                break;
            default:
                readAll<blitz::TinyVector<int, 2>, 2>(in);
                break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
