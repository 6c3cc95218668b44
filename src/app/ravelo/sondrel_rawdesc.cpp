// The code of sondrel_rawdesc.h: writing descriptor files ("RawDesc", version 100).

#include "sondrel_rawdesc.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace ovra {

BiOStream& operator<<(BiOStream& os, const blitz::Array<blitz::TinyVector<int, 2>, 2>& grid) {
    os << static_cast<unsigned char>(0) << 2 << grid.lbound(0) << grid.lbound(1) << grid.extent(0)
       << grid.extent(1);
    for (int i = grid.lbound(0); i <= grid.ubound(0); ++i)
        for (int j = grid.lbound(1); j <= grid.ubound(1); ++j) os << grid(i, j)[0] << grid(i, j)[1];
    return os;
}

namespace {

// The head of a serialised record of rank 1: uint8 4, int32 1, the lower bound and the
// extent, in host order.
struct RecordHead {
    RecordHead(int lbound, int extent) {
        const int rank = 1;
        bytes[0] = 4;
        std::memcpy(bytes + 1, &rank, 4);
        std::memcpy(bytes + 5, &lbound, 4);
        std::memcpy(bytes + 9, &extent, 4);
    }
    char bytes[13];
};

}  // namespace

BiOStream& operator<<(BiOStream& os, const blitz::Array<float, 1>& record) {
    const RecordHead head(record.lbound(0), record.extent(0));
    os.write(head.bytes, sizeof head.bytes);
    if (record.isStorageContiguous() && record.stride(0) == 1) {
        if (record.extent(0) > 0)
            os.write(reinterpret_cast<const char*>(record.dataFirst()),
                     static_cast<std::streamsize>(record.extent(0)) * sizeof(float));
        return os;
    }
    for (int i = record.lbound(0); i <= record.ubound(0); ++i) os << record(i);
    return os;
}

void writeRecord(BiOStream& os, const float* values, int n) {
    const RecordHead head(0, n);
    os.write(head.bytes, sizeof head.bytes);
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
    if (positional.fd >= 0) {
        // After reserve the stream's place is no longer the end of the records.
        writeAt(reserve(1), values, 1);
        return;
    }
    beginRecord();
    ovra::writeRecord(stream, values, length);
    check();
    ++records;
}

void RawDescOut::write(const blitz::Array<float, 1>& record) {
    if (record.extent(0) != length)
        throw ovra::Exception("compute()",
                              "Record length is not equal to the feature length in " + name);
    if (positional.fd >= 0) {
        const std::vector<float> values(record.begin(), record.end());
        write(values.data());
        return;
    }
    beginRecord();
    stream << record;
    check();
    ++records;
}

RawDescOut::Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

long long RawDescOut::reserve(long long n) {
    if (finished) throw ovra::Exception("compute()", "Output file " + name + " is already closed");
    if (n < 0 || n > static_cast<long long>(std::numeric_limits<int>::max()) - records)
        throw ovra::Exception("compute()", "Too many records for the record count of " + name);
    if (positional.fd < 0) {
        // Every byte before the records must be in the file before records land after them.
        stream.flush();
        check();
        positional.fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (positional.fd < 0)
            throw ovra::Exception("compute()", "Unable to write output file " + name);
    }
    const long long first = records;
    records += static_cast<int>(n);
    return first;
}

void RawDescOut::writeAt(long long first, const float* values, int n) const {
    if (n <= 0) return;
    if (positional.fd < 0 || first < 0 || countPosition < 0)
        throw ovra::Exception("compute()", "Unable to write output file " + name);
    // Each record: its head (that of writeRecord), then its values.
    ovra::RecordHead head(0, length);
    const long long valueBytes = 4LL * length;
    const long long recordBytes = static_cast<long long>(sizeof head.bytes) + valueBytes;
    long long offset = countPosition + 4 + first * recordBytes;
    // At most 512 records (two pieces each) a call, the rest of a short write again.
    const int kBatch = 512;
    std::vector<iovec> pieces;
    for (int k = 0; k < n; k += kBatch) {
        const int m = std::min(kBatch, n - k);
        pieces.clear();
        for (int r = k; r < k + m; ++r) {
            pieces.push_back({head.bytes, sizeof head.bytes});
            pieces.push_back({const_cast<float*>(values) + static_cast<std::ptrdiff_t>(r) * length,
                              static_cast<std::size_t>(valueBytes)});
        }
        std::lock_guard<std::mutex> lock(writing);
        std::size_t at = 0;
        while (at < pieces.size()) {
            const int count = static_cast<int>(pieces.size() - at);  // at most 1024 (IOV_MAX)
            const ssize_t done = ::pwritev(positional.fd, &pieces[at], count, offset);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0)
                throw ovra::Exception("compute()", "Unable to write output file " + name);
            offset += done;
            std::size_t left = static_cast<std::size_t>(done);
            while (at < pieces.size() && left >= pieces[at].iov_len) left -= pieces[at++].iov_len;
            if (left > 0) {
                pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + left;
                pieces[at].iov_len -= left;
            }
        }
    }
}

void RawDescOut::finish() {
    if (finished) throw ovra::Exception("compute()", "Output file " + name + " is already closed");
    finished = true;
    // Everything written so far must reach the file before the count claims it (a file system
    // may report a failed write of the records placed by writeAt only when they are closed).
    stream.flush();
    check();
    if (positional.fd >= 0) {
        const int fd = positional.fd;
        positional.fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw ovra::Exception("compute()", "Unable to write output file " + name);
    }
    stream.seekp(countPosition);
    stream << records;
    stream.flush();
    check();
    stream.close();
    if (stream.fail()) throw ovra::Exception("compute()", "Unable to write output file " + name);
}
