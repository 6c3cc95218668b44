// The code of rawdescio.h: reading descriptor files.

#include "rawdescio.h"

#include <sys/stat.h>

#include <iomanip>
#include <iostream>

namespace ovra {

namespace detail {

// Returns the byte count from the current read position to the end, 0 when the position is at or
// past the end, and -1 for a failed or unseekable stream. The position is restored afterwards, and
// if restoring fails, badbit is set because the stream is left at an unknown place.
long remainingBytes(BiIStream& in) {
    if (!in) return -1;
    std::streambuf* sb = in.rdbuf();
    const std::streampos here = sb->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1)) return -1;
    const std::streampos end = sb->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const std::streampos back = sb->pubseekpos(here, std::ios_base::in);
    if (end == std::streampos(-1) || back != here) {
        if (back != here) in.setstate(std::ios_base::badbit);
        return -1;
    }
    return end > here ? static_cast<long>(end - here) : 0;
}

// Checks count against ready / size instead of count * size, so a large count cannot overflow. For
// example, with 512 bytes buffered and size 4, a count of 100 (100 <= 128) returns 512 without
// seeking, while a count of 200 falls back to remainingBytes.
long bytesForElements(BiIStream& in, std::uint64_t count, unsigned size) {
    if (!in) return -1;
    // Seeking to the end and back would drop the buffer, and so cost a read of the file for
    // every record; what is buffered, or what the file says is ready, needs no seek.
    const std::streamsize ready = in.rdbuf()->in_avail();
    if (ready > 0 && count <= std::uint64_t(ready) / size) return static_cast<long>(ready);
    return remainingBytes(in);
}

namespace {
template <class T>
bool readRaw(BiIStream& in, T* out, std::size_t n) {
    // Copies n * sizeof(T) raw bytes in host layout; a short read returns false.
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n * sizeof(T)));
    return !in.fail();
}
}  // namespace

bool readElements(BiIStream& in, float* out, std::size_t n) {
    return readRaw(in, out, n);
}

bool readElements(BiIStream& in, double* out, std::size_t n) {
    return readRaw(in, out, n);
}

bool readElements(BiIStream& in, blitz::TinyVector<int, 2>* out, std::size_t n) {
    // Stops at the first failed pair, leaving the rest of out untouched.
    for (std::size_t k = 0; k < n && in; ++k) in >> out[k];
    return !in.fail();
}

// A path that stat cannot inspect counts as no directory.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void throwArrayFormat(const std::string& message) {
    throw Exception("operator>>(BiIStream,blitz::Array)", message);
}

// The isDirectory test rejects a directory path even when the open itself succeeds.
void openText(std::ifstream& in, const std::string& fileName, const char* location) {
    in.open(fileName.c_str());
    if (!in.is_open() || isDirectory(fileName))
        throw Exception(location, "Unable to open file: " + fileName);
}

// Returns false at a clean end (only whitespace left), true with v set, and throws on a bad stream
// or on text that is not a number; countSoFar is used only in the message.
template <class T>
bool extractNumber(std::istream& in, T& v, const char* location, const std::string& fileName,
                   int countSoFar) {
    in >> std::ws;
    if (in.bad()) throw Exception(location, "Unable to read file: " + fileName);
    if (in.eof()) return false;
    if (in >> v) return true;
    // A read (or an allocation) that fails within the number is no text of the wrong kind.
    if (in.bad()) throw Exception(location, "Unable to read file: " + fileName);
    throw Exception(location, "Unable to read a number from file: " + fileName + " ( after " +
                                  std::to_string(countSoFar) + " element(s) )");
}

template bool extractNumber<float>(std::istream&, float&, const char*, const std::string&, int);
template bool extractNumber<int>(std::istream&, int&, const char*, const std::string&, int);

}  // namespace detail

BiIStream& operator>>(BiIStream& in, blitz::TinyVector<int, 2>& v) {
    return in >> v[0] >> v[1];
}

template <class T>
int readArray(const std::string& fileName, blitz::Array<T, 1>& array, bool wholeFile, bool strict) {
    // An array that already has elements is filled in place unless wholeFile asks for the file's
    // full length.
    if (array.size() != 0 && !wholeFile) return readAllocatedArray(fileName, array, strict);
    std::ifstream in;
    detail::openText(in, fileName, "readArray");
    std::list<T> values;
    T v;
    while (detail::extractNumber(in, v, "readArray", fileName, int(values.size())))
        values.push_back(v);
    const int count = static_cast<int>(values.size());
    // An empty file leaves the array unchanged and returns 0.
    if (count > 0) {
        if (static_cast<int>(array.size()) != count) {
            // reindexSelf keeps the old lower bound. For example, an array based at 1 reading "3 4
            // 5" becomes array(1..3) = 3, 4, 5.
            const int base = array.lbound(0);
            array.resize(count);
            array.reindexSelf(blitz::TinyVector<int, 1>(base));
        }
        int i = array.lbound(0);
        for (const T& x : values) array(i++) = x;
    }
    return count;
}

// Fills the existing elements in iteration order. Numbers beyond the array's size are ignored; too
// few only throw when strict is set, otherwise the count read is returned.
template <class T, int N>
int readAllocatedArray(const std::string& fileName, blitz::Array<T, N>& array, bool strict) {
    std::ifstream in;
    detail::openText(in, fileName, "readAllocatedArray");
    int count = 0;
    // The array library's iterators of an array without elements step from a null pointer.
    if (array.size() == 0) return 0;
    for (auto it = array.begin(); it != array.end(); ++it) {
        T v;
        if (!detail::extractNumber(in, v, "readAllocatedArray", fileName, count)) break;
        *it = v;
        ++count;
    }
    if (strict && count != static_cast<int>(array.size()))
        throw Exception("readAllocatedArray", "Unable to read array fully from file: " + fileName +
                                                  " ( read " + std::to_string(count) +
                                                  " element(s). Expected " +
                                                  std::to_string(array.size()) + " )");
    return count;
}

// Appends tokens until an extraction fails, which leaves failbit set on in.
template <class T>
std::istream& operator>>(std::istream& in, std::vector<T>& words) {
    T word;
    while (in >> word) words.push_back(word);
    return in;
}

// Only these instantiations are compiled here for other translation units to use.
template int readArray<float>(const std::string&, blitz::Array<float, 1>&, bool, bool);
template int readArray<int>(const std::string&, blitz::Array<int, 1>&, bool, bool);
template int readAllocatedArray<float, 1>(const std::string&, blitz::Array<float, 1>&, bool);
template int readAllocatedArray<int, 1>(const std::string&, blitz::Array<int, 1>&, bool);
template std::istream& operator>>(std::istream&, std::vector<std::string>&);

}  // namespace ovra

// ---------------------------------------------------------------- RawDescIn

const ovra::FileHeader RawDescIn::header("RawDesc", 100);

namespace {

const char* const kCtor = "RawDescIn::constructor()";
const char* const kNext = "RawDescIn::next()";

}  // namespace

namespace {

// A descriptor file ends right after its last counted record. More data means a count that
// does not cover the records: a file whose writer stopped before patching the count, or a
// damaged one. Reads at most one byte and never seeks, so a pipe is checked the same way.
void requireEnd(ovra::BiIStream& stream, const std::string& name, int count, const char* where) {
    if (stream.peek() == std::char_traits<char>::eof()) return;
    throw ovra::Exception(where, "File " + name + " holds more data than its record count (" +
                                     std::to_string(count) +
                                     ") announces: an incomplete file, such as one from a run "
                                     "that failed, or a damaged one");
}

}  // namespace

// Reads the header in stream order: file header, window header, block count, one summary per
// block, grid count, the grids, window extent, feature length and descriptor count; records follow
// and are read through next().
RawDescIn::RawDescIn(const std::string& fileName_, int verbose)
    : fileName(fileName_),
      fileHeader("", 0),
      stream(fileName_.c_str(), std::ios_base::binary, 512) {
    const std::string& nm = fileName;
    if (stream.fail() || ovra::detail::isDirectory(nm))
        throw ovra::Exception(kCtor, "Unable to open input file " + nm);
    stream >> fileHeader;
    if (verbose > 7)
        std::cout << "Tag " << fileHeader.tag() << " Version " << fileHeader.version() << std::endl;
    if (fileHeader.tag() != header.tag())
        throw ovra::Exception(kCtor, "File " + nm + " does not look like a valid descriptor file");
    // Any version from 100 up is accepted; versions 110 and 120 add per-record data in
    // readExtra().
    if (fileHeader.version() < 100)
        throw ovra::Exception(kCtor, "File " + nm + " has unsupported version number ");
    if (verbose > 5) std::cout << "Processing file " << nm << std::endl;

    ovra::FileHeader winHeader;
    stream >> winHeader;  // tag and version not checked
    stream >> numBlocks;
    if (!stream) throw ovra::Exception(kCtor, "Unable to read descriptor blocks from file " + nm);
    if (numBlocks < 0)
        throw ovra::Exception(
            kCtor, "File " + nm + " has a negative block count " + std::to_string(numBlocks));
    // Every block summary takes at least 28 bytes: no storage for more than the file can hold.
    const long left = ovra::detail::remainingBytes(stream);
    // The product is taken in 64 bits. For example, 1000 blocks need at least 28000 bytes; an
    // unseekable stream (left == -1) skips this test.
    if (left >= 0 && std::int64_t(numBlocks) * 28 > left)
        throw ovra::Exception(kCtor, "Unable to read descriptor blocks from file " + nm);

    std::vector<int> lengths;
    std::vector<blitz::TinyVector<int, 2>> sizes;
    for (int b = 0; b < numBlocks && stream; ++b) {
        ovra::FileHeader blockHeader;
        stream >> blockHeader;  // not checked
        int payload = 0;
        stream >> payload;
        int length = 0;
        blitz::TinyVector<int, 2> size(0, 0);
        stream >> length >> size;
        // The rest of the payload is skipped by counting bytes, not by the stream position,
        // which a pipe does not have.
        const long rest = long(payload) - 12;
        char skipped;
        // A failure inside this loop ends it and is reported by the check after the grid count.
        for (long k = 0; k < rest && stream; ++k) stream.get(skipped);
        lengths.push_back(length);
        sizes.push_back(size);
    }
    int gridCount = 0;
    stream >> gridCount;
    if (!stream) throw ovra::Exception(kCtor, "Unable to read descriptor blocks from file " + nm);
    if (gridCount != numBlocks)
        throw ovra::Exception(kCtor, "Descriptor length is not equal to grid length in " + nm);
    // Sized only after all summaries were read, from the collected vectors.
    blockFeatureLength.resize(numBlocks);
    blockExtent.resize(numBlocks);
    for (int b = 0; b < numBlocks; ++b) {
        blockFeatureLength(b) = lengths[b];
        blockExtent(b) = sizes[b];
    }
    for (int g = 0; g < gridCount && stream; ++g) {
        blitz::Array<blitz::TinyVector<int, 2>, 2> grid;
        stream >> grid;
        // A grid that fails to read is not stored; the failure surfaces at the window extent
        // check.
        if (stream) grids.push_back(grid);
    }
    stream >> windowExtent;
    if (!stream) throw ovra::Exception(kCtor, "Unable to read window size from file " + nm);
    stream >> featureLength;
    if (!stream) throw ovra::Exception(kCtor, "Unable to read feature length from file " + nm);
    stream >> numDescriptors;
    if (!stream) throw ovra::Exception(kCtor, "Unable to read descriptor number from file " + nm);
    if (featureLength < 0)
        throw ovra::Exception(kCtor, "File " + nm + " has a negative feature length " +
                                         std::to_string(featureLength));
    if (numDescriptors < 0)
        throw ovra::Exception(kCtor, "File " + nm + " has a negative descriptor number " +
                                         std::to_string(numDescriptors));
    if (verbose > 2)
        std::cout << "Feature number    " << std::setw(5) << numDescriptors << "\n"
                  << "\tFeature dimension " << std::setw(5) << featureLength << "\n"
                  << "\tDescriptor extent " << std::setw(3) << windowExtent[0] << "x"
                  << std::setw(3) << windowExtent[1] << std::endl;
    // With no records, the file must end right after the header; otherwise the end is checked once
    // next() reads the last record.
    if (numDescriptors == 0) requireEnd(stream, nm, numDescriptors, kCtor);
}

// True while the stream is healthy and counted records remain, so a caller loops on it before each
// next().
RawDescIn::operator bool() const {
    return !stream.fail() && numRead < numDescriptors;
}

blitz::Array<float, 1>& RawDescIn::next(blitz::Array<float, 1>& feature) {
    stream >> feature;
    // A record cut short leaves the array as it was: report the I/O error first.
    if (stream.fail()) throw ovra::Exception(kNext, "Premature I/O error in file " + fileName);
    // The length check comes after the read, so a record of the wrong length is consumed before
    // the throw.
    if (feature.extent(0) != featureLength)
        throw ovra::Exception(kNext, "Feature length is not equal to expected length");
    ++numRead;
    readExtra();
    if (stream.fail()) throw ovra::Exception(kNext, "Premature I/O error in file " + fileName);
    // The end check runs only after the last counted record, so trailing data is reported on that
    // call.
    if (numRead == numDescriptors) requireEnd(stream, fileName, numDescriptors, kNext);
    return feature;
}

void RawDescIn::readExtra() {
    // Both flags are reset on each record so that values from an earlier record never look
    // current; whether the reads succeeded is checked by next().
    hasPosition = false;
    if (fileHeader.version() >= 110) {
        stream >> position >> extent >> scale;
        hasPosition = true;
    }
    hasString = false;
    if (fileHeader.version() >= 120) {
        // The name's characters followed by one NUL byte.
        name.clear();
        char c = 0;
        // A stream that ends before the NUL ends the loop in a failed state, which next() turns
        // into an I/O error.
        while (stream.get(c) && c != '\0') {
            // A name of exactly maxNameLength characters is accepted; the next character throws.
            if (static_cast<int>(name.size()) >= maxNameLength)
                throw ovra::Exception(kNext, "Image name too long in file " + fileName);
            name.push_back(c);
        }
        hasString = true;
    }
}

namespace {

const char* const kSplit = "RawDescIn::next_split()";

}  // namespace

namespace {

// Start and length of block descriptor i's values inside a descriptor of descriptorSize values,
// computed in 64 bits and checked against that size before anything is allocated for them.
struct BlockSpan {
    // start is the offset of the block in the descriptor's values, rows is the block's grid point
    // count and columns is its feature length.
    std::int64_t start = 0, rows = 0, columns = 0;
};

// Blocks lie end to end, each taking grids[k].size() * blockFeatureLength(k) values. For example,
// with grids of 4 and 6 points, lengths 9 and 36, and 252 values, i = 1 gives start 36, rows 6 and
// columns 36. With 251 values, 215 / 36 = 5 < 6, so it throws.
BlockSpan blockSpan(const RawDescIn& r, std::size_t descriptorSize, int i) {
    if (i < 0 || i >= r.numBlocks || i >= static_cast<int>(r.grids.size()) ||
        i >= r.blockFeatureLength.extent(0))
        throw ovra::Exception(kSplit, "Block descriptor index out of range");
    const std::int64_t size = static_cast<std::int64_t>(descriptorSize);
    BlockSpan span;
    // Every term is checked against what is left of the descriptor, so no sum or product
    // leaves the 64-bit range.
    for (int k = 0; k <= i; ++k) {
        const std::int64_t rows = static_cast<std::int64_t>(r.grids[k].size());
        const std::int64_t columns = r.blockFeatureLength(k);
        if (columns < 0)
            throw ovra::Exception(kSplit, "Negative block feature length in " + r.fileName);
        const std::int64_t left = size - span.start;
        // rows > left / columns tests rows * columns > left without forming the product; a block
        // of zero columns needs no room.
        if (columns > 0 && rows > left / columns)
            throw ovra::Exception(kSplit, "Descriptor too short for the block descriptor");
        if (k < i)
            span.start += rows * columns;
        else {
            span.rows = rows;
            span.columns = columns;
        }
    }
    // The array library's extents are int, so each dimension must fit.
    if (span.rows > INT_MAX || span.columns > INT_MAX)
        throw ovra::Exception(kSplit, "Block descriptor too large in " + r.fileName);
    return span;
}

}  // namespace

blitz::Array<float, 2> RawDescIn::next_split(const blitz::Array<float, 1>& descriptor,
                                             int i) const {
    const BlockSpan span = blockSpan(*this, descriptor.size(), i);
    // The second overload recomputes the span and copies into this freshly sized array.
    blitz::Array<float, 2> out(static_cast<int>(span.rows), static_cast<int>(span.columns));
    next_split(out, descriptor, i);
    return out;
}

void RawDescIn::next_split(blitz::Array<float, 2>& out, const blitz::Array<float, 1>& descriptor,
                           int i) const {
    const BlockSpan span = blockSpan(*this, descriptor.size(), i);
    const std::int64_t n = span.rows * span.columns;
    // out may have any shape holding exactly rows * columns elements; the values go into it in its
    // iteration order.
    if (std::int64_t(out.size()) != n)
        throw ovra::Exception(kSplit, "Output array does not hold the block descriptor");
    if (n == 0) return;  // nothing to copy, and no storage to point into
    // Indexing starts from the descriptor's lower bound, so descriptors not based at 0 are split
    // correctly.
    std::int64_t k = std::int64_t(descriptor.lbound(0)) + span.start;
    for (auto it = out.begin(); it != out.end(); ++it) *it = descriptor(static_cast<int>(k++));
}
