#ifndef RAVELO_RAWDESCIO_H
#define RAVELO_RAWDESCIO_H

// Reading descriptor files: the serialised array readers of the binary streams, the text
// readers of cost and comment files, and RawDescIn, which delivers the records of one
// descriptor file one at a time.
//
// A serialised array is: uint8 element type id (4 float32, 5 float64, 0 pair of int32),
// int32 rank N, N int32 lower bounds, N int32 extents, then the elements in storage order
// (last index fastest).

#include <blitz/array.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <istream>
#include <list>
#include <string>
#include <vector>

#include "ovra/bistream.h"
#include "ovra/exception.h"
#include "ovra/fileheader.h"

namespace ovra {

namespace detail {

// Element type ids and on-disk sizes of the serialised arrays.
template <class T>
struct BiArrayElement;
template <>
struct BiArrayElement<float> {
    static constexpr unsigned char id = 4;
    static constexpr unsigned size = 4;
    static constexpr bool raw = true;  // stored exactly as in memory
};
template <>
struct BiArrayElement<double> {
    static constexpr unsigned char id = 5;
    static constexpr unsigned size = 8;
    static constexpr bool raw = true;
};
template <>
struct BiArrayElement<blitz::TinyVector<int, 2>> {
    static constexpr unsigned char id = 0;
    static constexpr unsigned size = 8;
    static constexpr bool raw = false;
};

// Bytes between the read position and the end of the file; -1 when the stream has failed or
// cannot seek (a pipe). The read position is kept.
long remainingBytes(BiIStream& in);

// The bytes known to follow the read position, enough to tell whether count elements of size
// bytes are there: what the stream's buffer already holds when that covers them (the buffer is
// kept and nothing is asked of the file), otherwise remainingBytes(in).
long bytesForElements(BiIStream& in, std::uint64_t count, unsigned size);

// Reads n elements into out (n already checked to be plausible); false when the stream failed
// before all of them were read.
bool readElements(BiIStream& in, float* out, std::size_t n);
bool readElements(BiIStream& in, double* out, std::size_t n);
bool readElements(BiIStream& in, blitz::TinyVector<int, 2>* out, std::size_t n);

[[noreturn]] void throwArrayFormat(const std::string& message);

// Whether path names an existing directory (which opens like a file but reads nothing).
bool isDirectory(const std::string& path);

// Opens fileName for reading numbers; throws "Unable to open file: " + name at location when it
// cannot be opened or is a directory.
void openText(std::ifstream& in, const std::string& fileName, const char* location);

// Extracts one number into v (T float or int): true when one was read, false at the end of the
// input. Throws at location "Unable to read a number from file: " + name + " ( after " +
// countSoFar + " element(s) )" for text that is not a number, "Unable to read file: " + name on
// a read error.
template <class T>
bool extractNumber(std::istream& in, T& v, const char* location, const std::string& fileName,
                   int countSoFar);

// Gives array the lower bounds lbound without moving its data. The array library computes the
// difference of the old and new bound in int, which overflows between bounds of opposite sign
// and large magnitude (0 and INT_MIN): the bounds move through 0 and half the target, so that no
// step differs by more than half the int range.
template <class T, int N>
void rebase(blitz::Array<T, N>& array, const blitz::TinyVector<int, N>& lbound) {
    blitz::TinyVector<int, N> step(0);
    array.reindexSelf(step);
    for (int d = 0; d < N; ++d) step[d] = lbound[d] / 2;
    array.reindexSelf(step);
    array.reindexSelf(lbound);
}

}  // namespace detail

// Reads a serialised fixed vector: component 0, then component 1, as int32. Failures show in
// the stream state only.
BiIStream& operator>>(BiIStream& in, blitz::TinyVector<int, 2>& v);

// Replaces the extents, lower bounds and contents of `array` with the next serialised array of
// the stream (T float, double or a pair of ints; N the rank). Storage is allocated only when
// the extents change; matching extents are overwritten in place.
// Throws Exception at "operator>>(BiIStream,blitz::Array)" for a wrong type id ("... ID
// mismatch. Expected 4, found 5."), a wrong rank ("... dimension mismatch"), a negative extent
// or an index range whose end (lower bound + extent) is past the int range; any lower bound
// down to INT_MIN is read. A stream that fails or ends inside the head, or holds fewer
// element bytes than the extents announce, gets the fail flag and leaves the array unchanged;
// the caller tests the stream state. Nothing is allocated for elements the file cannot hold.
// A stored array without elements is read as an empty array with lower bounds 0.
template <class T, int N>
BiIStream& operator>>(BiIStream& in, blitz::Array<T, N>& array) {
    using E = detail::BiArrayElement<T>;
    unsigned char id = 0;
    in >> id;
    if (!in) return in;
    if (id != E::id)
        detail::throwArrayFormat("BiIStream is not properly formatted, ID mismatch. Expected " +
                                 std::to_string(int(E::id)) + ", found " + std::to_string(int(id)) +
                                 ".");
    int rank = 0;
    in >> rank;
    if (!in) return in;
    if (rank != N)
        detail::throwArrayFormat("BiIStream is not properly formatted, dimension mismatch");
    blitz::TinyVector<int, N> lbound, extent;
    for (int d = 0; d < N; ++d) in >> lbound[d];
    for (int d = 0; d < N; ++d) in >> extent[d];
    if (!in) return in;

    std::uint64_t count = 1;
    for (int d = 0; d < N; ++d) {
        if (extent[d] < 0)
            detail::throwArrayFormat("BiIStream is not properly formatted, negative extent " +
                                     std::to_string(extent[d]));
        // One past the last index must fit an int as well: loops run up to it.
        if (std::int64_t(lbound[d]) + extent[d] > INT_MAX)
            detail::throwArrayFormat("BiIStream is not properly formatted, index range past " +
                                     std::string("the int range"));
        count *= std::uint64_t(extent[d]);  // at most (2^31)^N: no overflow for N <= 2
    }
    const long remaining = detail::bytesForElements(in, count, E::size);
    if (remaining >= 0) {
        if (count > std::uint64_t(remaining) / E::size) {
            in.setstate(std::ios_base::failbit);  // truncated: more elements than bytes left
            return in;
        }
        if (count == 0) {
            // An empty array keeps lower bounds 0: the array library cannot rebase one
            // without storage.
            array.reference(blitz::Array<T, N>(extent));
            return in;
        }
        if (any(array.extent() != extent)) array.resize(extent);
        detail::rebase(array, lbound);
        if (array.isStorageContiguous() && array.stride(N - 1) == 1 && array.ordering(0) == N - 1) {
            detail::readElements(in, array.data(), count);
        } else {
            for (auto it = array.begin(); it != array.end(); ++it)
                detail::readElements(in, &*it, 1);
        }
        return in;
    }
    // Unknown length (a pipe): read in pieces first, so that only bytes that arrived take memory.
    std::vector<T> values;
    const std::size_t piece = 1 << 16;
    while (values.size() < count) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(piece, count - values.size()));
        const std::size_t at = values.size();
        values.resize(at + n);
        if (!detail::readElements(in, values.data() + at, n)) return in;
    }
    if (count == 0) {
        array.reference(blitz::Array<T, N>(extent));
        return in;
    }
    if (any(array.extent() != extent)) array.resize(extent);
    detail::rebase(array, lbound);
    std::size_t k = 0;
    for (auto it = array.begin(); it != array.end(); ++it) *it = values[k++];
    return in;
}

// Text arrays. Numbers are separated by any whitespace; for floats with fraction and exponent.
// Text that is not a number raises Exception ("Unable to read a number from file: " + name +
// " ( after " + n + " element(s) )") at the reader's location.

// Reads every number of fileName into array (T float or int) and returns how many were read.
// When array already has elements and wholeFile is false, fills exactly those with
// readAllocatedArray(fileName, array, strict). Otherwise the array gets a fresh storage of the
// count read (its lower bound kept); an empty file leaves it as it was. Throws Exception at
// "readArray" with "Unable to open file: " + name when the file cannot be opened (or is a
// directory), "Unable to read file: " + name on a read error.
template <class T>
int readArray(const std::string& fileName, blitz::Array<T, 1>& array, bool wholeFile, bool strict);

// Fills the elements of array in index order from fileName and returns how many were read;
// numbers past the array's length are not read (an array without elements reads none and
// returns 0 once the file is open). With strict set, fewer numbers than elements
// raise Exception at "readAllocatedArray" with "Unable to read array fully from file: " + name
// + " ( read n element(s). Expected m )"; without it the elements not read keep their values.
// Throws "Unable to open file: " + name at "readAllocatedArray" when it cannot be opened (or
// is a directory), "Unable to read file: " + name on a read error.
template <class T, int N>
int readAllocatedArray(const std::string& fileName, blitz::Array<T, N>& array, bool strict);

// Appends every whitespace-delimited word of the stream to words (not emptied first) until the
// input ends; returns the stream. A stream that failed to open yields no words.
template <class T>
std::istream& operator>>(std::istream& in, std::vector<T>& words);

}  // namespace ovra

// Reads a descriptor file ("RawDesc", version 100 or later) one record at a time. The
// constructor reads everything up to the first record; next() then delivers one record per
// call while the reader converts to true.
class RawDescIn {
public:
    // Opens fileName (a file or a pipe) and reads the header, the block summaries, the grids,
    // the window size, the feature length and the record count. verbose > 7 prints the tag and
    // version, > 5 the file name, > 2 a summary, on standard output. Throws ovra::Exception at
    // "RawDescIn::constructor()" when the file cannot be opened or is a directory, is not a
    // descriptor file, has a version below 100, a negative block count, feature length or
    // record count, a grid count different from the block count, ends before the first record,
    // or has a count of 0 and does not end after it (see next()). The header and array readers'
    // errors pass through unchanged.
    RawDescIn(const std::string& fileName, int verbose);
    RawDescIn(const RawDescIn&) = delete;
    RawDescIn& operator=(const RawDescIn&) = delete;

    // True while the stream is sound and fewer than numDescriptors records were delivered.
    explicit operator bool() const;

    // Reads the next record into feature (resized and rebased as stored) with its extra fields
    // and returns feature. Throws ovra::Exception at "RawDescIn::next()": "Premature I/O error
    // in file " + name when the record or its extra fields cannot be read fully, "Feature length
    // is not equal to expected length" when the stored length is not featureLength, "File " +
    // name + " holds more data than its record count (n) announces: ..." when the file goes on
    // after its last counted record (checked by reading one more byte); the array reader's
    // format errors pass through unchanged.
    blitz::Array<float, 1>& next(blitz::Array<float, 1>& feature);

    // Reads the extra fields that follow the record just read (version 110: position, extent,
    // scale; 120: also the image name, stored as its characters and a NUL byte).
    void readExtra();

    // The values of block descriptor i inside a whole descriptor, one row per block position of
    // grid i. The second form fills out, which must already hold exactly that many values.
    // Throw ovra::Exception at "RawDescIn::next_split()" for an index outside 0..numBlocks-1, a
    // descriptor too short for the block, or an output of another size.
    blitz::Array<float, 2> next_split(const blitz::Array<float, 1>& descriptor, int i) const;
    void next_split(blitz::Array<float, 2>& out, const blitz::Array<float, 1>& descriptor,
                    int i) const;

    // The tag and minimum version a descriptor file carries: "RawDesc", 100.
    static const ovra::FileHeader header;
    // Longest image name accepted in a record's extra fields.
    static const int maxNameLength = 4096;

    std::string fileName;
    ovra::FileHeader fileHeader;
    ovra::BiIStream stream;
    int featureLength = 0;
    blitz::TinyVector<int, 2> windowExtent{0, 0};
    bool hasString = false;
    bool hasPosition = false;
    blitz::TinyVector<int, 2> position{0, 0};
    blitz::TinyVector<int, 2> extent{0, 0};
    float scale = 0.0f;
    std::string name;
    int numBlocks = 0;
    blitz::Array<int, 1> blockFeatureLength;
    blitz::Array<blitz::TinyVector<int, 2>, 1> blockExtent;
    std::vector<blitz::Array<blitz::TinyVector<int, 2>, 2>> grids;
    int numDescriptors = 0;
    int numRead = 0;
};

#endif
