#ifndef RAVELO_SONDREL_RAWDESC_H
#define RAVELO_SONDREL_RAWDESC_H

// Writing descriptor files ("RawDesc", version 100): the binary writers of a window descriptor,
// its block histograms, preprocessors, normalisers and grids, and of a record; and RawDescOut,
// which writes the file head, the records and finally the record count.
//
// File layout: header ("RawDesc", 100); window-descriptor header ("WinDesc", 100); int32 block
// count n; n block records of 112 bytes; int32 grid count (n again); n grids as serialised
// arrays of int pairs; int32 window width and height; int32 feature length; int32 record count;
// then the records as serialised float arrays of rank 1.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <mutex>
#include <string>

#include "ovra/bistream.h"
#include "ovra/descnormalizer.h"
#include "ovra/descprocessor.h"
#include "ovra/exception.h"
#include "ovra/fileheader.h"
#include "ovra/fileidentity.h"
#include "ovra/pohist.h"
#include "ovra/windescriptor.h"

namespace ovra {

// Serialised grid of block positions: uint8 0, int32 2, both lower bounds, both extents, then
// every element as two int32 (x first), second index fastest. Failures show in the stream state.
BiOStream& operator<<(BiOStream& os, const blitz::Array<blitz::TinyVector<int, 2>, 2>& grid);

// Serialised record: uint8 4, int32 1, the lower bound, the extent, then every value as float32
// in index order. Failures show in the stream state.
BiOStream& operator<<(BiOStream& os, const blitz::Array<float, 1>& record);

// The same record from n contiguous values (lower bound 0).
void writeRecord(BiOStream& os, const float* values, int n);

// Preprocessor record: the processor's method code as int32 and, for the smoothed gradient and
// strip processors, their scale as float32.
template <class T>
BiOStream& operator<<(BiOStream& os, const DescProcessor<T>& p) {
    p.print(os);
    return os;
}

// Size of the payload of a block record (everything after its length field).
constexpr int kPOHistPayload = 96;

// Block record of 112 bytes: header ("POHist", 96), int32 96, then the 96-byte payload: block
// feature length, block size x/y, cell size x/y, cells per block x/y, block stride x/y and bins
// as int32, the half-circle flag as uint8, the weighting scale as float32, the preprocessor and
// normaliser records, and blanks (0x20) up to 96 bytes. Throws ovra::Exception at
// "POHist::print" ("Overflow while writing bistream file") when the fields take more than 96
// bytes. Write failures show in the stream state.
template <class T>
BiOStream& operator<<(BiOStream& os, const POHist<T>& h) {
    FileHeader("POHist", kPOHistPayload).bsave(os);
    os << kPOHistPayload;
    const long start = static_cast<long>(os.tellp());
    os << h.numcell[0] * h.numcell[1] * h.orientbin << h.blockExtent[0] << h.blockExtent[1]
       << h.cellsize[0] << h.cellsize[1] << h.numcell[0] << h.numcell[1] << h.blockStride[0]
       << h.blockStride[1] << h.orientbin;
    os << static_cast<unsigned char>(h.semicircle ? 1 : 0) << h.wtscale;
    if (h.processor) os << *h.processor;
    if (h.normalizer) os << *h.normalizer;
    const long end = static_cast<long>(os.tellp());
    if (start < 0 || end < 0) return os;  // the stream has failed; the caller reports it
    const long fill = kPOHistPayload - (end - start);
    if (fill < 0) throw Exception("POHist::print", "Overflow while writing bistream file");
    for (long k = 0; k < fill; ++k) os << static_cast<unsigned char>(0x20);
    return os;
}

// Window-descriptor block: its header(), the block count, every block record, the grid count,
// every grid, the window width and height and the total feature length.
template <class L, class G>
BiOStream& operator<<(BiOStream& os, const WinDescriptor<L, G>& w) {
    w.header().bsave(os);
    os << static_cast<int>(w.pohists->size());
    for (typename L::const_iterator h = w.pohists->begin(); h != w.pohists->end(); ++h) os << *h;
    os << static_cast<int>(w.grids->size());
    for (typename G::const_iterator g = w.grids->begin(); g != w.grids->end(); ++g) os << *g;
    os << w.winExtent[0] << w.winExtent[1] << w.length;
    return os;
}

}  // namespace ovra

// One descriptor file being written. The constructor writes everything up to the record count
// (a placeholder 0); write() appends records; finish() fills in the count and closes the file.
// A file that is not finished (an error ended the run) keeps the count 0, so readers see no
// record.
class RawDescOut {
public:
    // Creates (truncates) fileName and writes the head for the window descriptor w. Throws
    // ovra::Exception at "compute()": "Unable to open output file " + name when the file cannot
    // be created; "Unable to write output file " + name + ": it must be a regular file that can
    // be written at any place, not a pipe" (see ovra::unseekableOutput), before anything is
    // written, for a file the record count cannot be filled in at its place; "Unable to write
    // output file " + name when the head cannot be written; the block writer's overflow error
    // passes through.
    template <class L, class G>
    RawDescOut(const std::string& fileName, const ovra::WinDescriptor<L, G>& w)
        : name(fileName), stream(fileName.c_str(), std::ios_base::binary, 512) {
        if (stream.fail()) throw ovra::Exception("compute()", "Unable to open output file " + name);
        const std::string unseekable = ovra::unseekableOutput(name, stream);
        if (!unseekable.empty())
            throw ovra::Exception("compute()",
                                  "Unable to write output file " + name + ": " + unseekable);
        ovra::FileHeader("RawDesc", 100).bsave(stream);
        stream << w;
        countPosition = static_cast<long>(stream.tellp());
        stream << 0;
        length = w.length;
        check();
    }
    RawDescOut(const RawDescOut&) = delete;
    RawDescOut& operator=(const RawDescOut&) = delete;
    // Closes the file without touching the record count; never throws.
    ~RawDescOut() = default;

    // Appends one record of the feature length's values (contiguous, lower bound 0 in the
    // file) and counts it. Throws ovra::Exception at "compute()": "Unable to write output file "
    // + name when the stream has failed; "Output file " + name + " is already closed" after
    // finish(); "Too many records for the record count of " + name past the int32 range; the
    // array form "Record length is not equal to the feature length in " + name for a record of
    // another length.
    void write(const float* values);
    void write(const blitz::Array<float, 1>& record);

    // For records written by several threads, each at its place: counts the next n records
    // (n >= 0) as write() counts them, in the order the caller wants them in the file, and
    // returns the index of the first, for writeAt. Opens the file a second time for that on the
    // first call (the head flushed first); write() then writes at the place of the next
    // record too. Throws as write() ("Unable to write output file " + name also when the file
    // cannot be opened again).
    long long reserve(long long n);
    // Writes the n records whose first is number `first` of reserve (n * the feature length
    // contiguous values) at their place in the file, on any thread (the same bytes write()
    // appends). The caller keeps to the records it reserved. Throws ovra::Exception at
    // "compute()": "Unable to write output file " + name when the writing fails or nothing was
    // reserved.
    void writeAt(long long first, const float* values, int n) const;

    // Seeks back, writes the record count, flushes and closes. Throws ovra::Exception at
    // "compute()" ("Unable to write output file " + name) when any of it fails (disk full, for
    // example); "Output file " + name + " is already closed" on a second call.
    void finish();

    // Records written so far.
    int count() const { return records; }
    const std::string& fileName() const { return name; }

private:
    void check();
    void beginRecord();

    // A file descriptor closed with its owner.
    struct Fd {
        ~Fd();
        int fd = -1;
    };

    std::string name;
    ovra::BiOStream stream;
    Fd positional;  // the file opened again for writeAt (reserve)
    // One writeAt at a time: the system writes to a file one call at a time anyway, and
    // threads that queue for it there spin (eight threads took 1.1 s of system time for what
    // one writes in 0.4 s).
    mutable std::mutex writing;
    long countPosition = -1;
    int length = 0;
    int records = 0;
    bool finished = false;
};

#endif
