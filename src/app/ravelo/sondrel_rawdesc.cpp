// The code of sondrel_rawdesc.h: writing descriptor files ("RawDesc", version 100).

#include "sondrel_rawdesc.h"

#include <limits>

namespace ovra {

BiOStream& operator<<(BiOStream& os, const blitz::Array<blitz::TinyVector<int, 2>, 2>& grid) {
    os << static_cast<unsigned char>(0) << 2 << grid.lbound(0) << grid.lbound(1) << grid.extent(0)
       << grid.extent(1);
    for (int i = grid.lbound(0); i <= grid.ubound(0); ++i)
        for (int j = grid.lbound(1); j <= grid.ubound(1); ++j) os << grid(i, j)[0] << grid(i, j)[1];
    return os;
}

BiOStream& operator<<(BiOStream& os, const blitz::Array<float, 1>& record) {
    if (record.isStorageContiguous() && record.stride(0) == 1) {
        os << static_cast<unsigned char>(4) << 1 << record.lbound(0) << record.extent(0);
        if (record.extent(0) > 0)
            os.write(reinterpret_cast<const char*>(record.dataFirst()),
                     static_cast<std::streamsize>(record.extent(0)) * sizeof(float));
        return os;
    }
    os << static_cast<unsigned char>(4) << 1 << record.lbound(0) << record.extent(0);
    for (int i = record.lbound(0); i <= record.ubound(0); ++i) os << record(i);
    return os;
}

void writeRecord(BiOStream& os, const float* values, int n) {
    os << static_cast<unsigned char>(4) << 1 << 0 << n;
    if (n > 0)
        os.write(reinterpret_cast<const char*>(values),
                 static_cast<std::streamsize>(n) * sizeof(float));
}

}  // namespace ovra

void RawDescOut::check() {
    if (!stream.good()) throw ovra::Exception("compute()", "Unable to write output file " + name);
}

void RawDescOut::beginRecord() {
    if (finished) throw ovra::Exception("compute()", "Output file " + name + " is already closed");
    if (records == std::numeric_limits<int>::max())
        throw ovra::Exception("compute()", "Too many records for the record count of " + name);
}

void RawDescOut::write(const float* values) {
    beginRecord();
    ovra::writeRecord(stream, values, length);
    check();
    ++records;
}

void RawDescOut::write(const blitz::Array<float, 1>& record) {
    if (record.extent(0) != length)
        throw ovra::Exception("compute()",
                              "Record length is not equal to the feature length in " + name);
    beginRecord();
    stream << record;
    check();
    ++records;
}

void RawDescOut::finish() {
    if (finished) throw ovra::Exception("compute()", "Output file " + name + " is already closed");
    finished = true;
    // Everything written so far must reach the file before the count claims it.
    stream.flush();
    check();
    stream.seekp(countPosition);
    stream << records;
    stream.flush();
    check();
    stream.close();
    if (stream.fail()) throw ovra::Exception("compute()", "Unable to write output file " + name);
}
