#ifndef RAVELO_FILEFORMAT_H
#define RAVELO_FILEFORMAT_H

// Training-file output streams of the descriptor converter, one class per format, and the
// keyword table that names the formats:
//   1 BiSVMLight   binary SVM-light style data with header flags, counts and optional fields
//   2 SVMLight     text, one "label index:value ..." line per vector
//   3 GMean        text matrix under a "count dim" line
//   4 BiGMean      binary matrix under a (type, count, dim) header
//   5 EisenTabDel  tab-delimited table with column names and weights
//
// Use: construct (creates or truncates the file and writes what precedes the first record),
// write() once per record, then finish(), which completes the header counts, closes the file
// and reports write errors. The formats with header counts (1, 3, 4) write them at their place
// near the start in finish(), so their file must be one that can be written at any place (a
// pipe is refused when the stream is made); the others (2, 5) are written from start to end
// and may be pipes. Destroying a stream without finish() closes the file and leaves
// the counts of the header at their placeholders, so an interrupted run never looks complete.

#include <blitz/array.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "ovra/bistream.h"
#include "ovra/exception.h"
#include "ovra/fileidentity.h"
#include "realtext.h"

// Keyword table of the output formats; the code of a keyword is its position plus one.
class FileFormat {
public:
    static const int AvailableCount = 5;
    static const std::string Available[AvailableCount];

    // Code 1 to 5 of keyword, matched case-insensitively and in full. Throws ovra::Exception at
    // "FileFormat::check()" with "Error in file format argument. Format '" + keyword + "' is
    // unsupported" for any other text.
    static int check(std::string keyword);
    // "Supported formats are:\n" and one line per keyword, indented by seven blanks.
    static std::string supported();
    // The first keyword, "BiSVMLight".
    static std::string defaultOption();
};

namespace formatdetail {

// Type ids of the binary training-data format.
template <class T>
struct TypeId;
template <>
struct TypeId<int> {
    static const int value = 3;
};
template <>
struct TypeId<float> {
    static const int value = 4;
};
template <>
struct TypeId<double> {
    static const int value = 5;
};

// The dimension rule: the first record fixes the dimension (zero included); a later vector of
// another length throws "Attempt to write unequal feature vector" at location.
inline void checkDimension(bool& fixed, int& dim, int length, const char* location) {
    if (!fixed) {
        dim = length;
        fixed = true;
    } else if (length != dim) {
        throw ovra::Exception(location, "Attempt to write unequal feature vector");
    }
}

}  // namespace formatdetail

template <class T, class L>
class FormatOutStream {
public:
    virtual ~FormatOutStream() {}

    // Writes one record, or throws ovra::Exception before writing anything of it.
    virtual void write(const blitz::Array<T, 1>& vector, L label) = 0;
    // Record with cost, query id and comment (null allowed); formats without these fields
    // drop them.
    virtual void write(const blitz::Array<T, 1>& vector, L label, float cost, int query,
                       const char* comment) {
        (void)cost;
        (void)query;
        (void)comment;
        write(vector, label);
    }
    // Completes the file and closes it. Throws ovra::Exception when anything could not be
    // written. Call once, after the last record.
    virtual void finish() = 0;
};

// Base of the binary formats: owns the file as an ovra::BiOStream.
template <class T, class L>
class BinaryOutStream : public FormatOutStream<T, L> {
public:
    // Creates or truncates fileName. Throws ovra::Exception at "BinaryOutStream::constructor()"
    // with "Unable to open file " + fileName, and, before anything is written, with "Unable to
    // write file " + fileName + ": it must be a regular file that can be written at any place,
    // not a pipe" (see ovra::unseekableOutput) for a file whose header counts cannot be filled
    // in at the end.
    explicit BinaryOutStream(const std::string& fileName)
        : name(fileName), stream(fileName.c_str(), std::ios_base::binary, 512) {
        if (stream.fail())
            throw ovra::Exception("BinaryOutStream::constructor()", "Unable to open file " + name);
        const std::string unseekable = ovra::unseekableOutput(name, stream);
        if (!unseekable.empty())
            throw ovra::Exception("BinaryOutStream::constructor()",
                                  "Unable to write file " + name + ": " + unseekable);
    }

protected:
    void writeValues(const blitz::Array<T, 1>& v, int dim) {
        for (int i = 0; i < dim; ++i) stream << v(v.lbound(0) + i);
    }
    void checkWritten(const char* location) {
        if (stream.fail()) throw ovra::Exception(location, "Unable to write file " + name);
    }
    // Patches count and dim at headerPos, closes the file; throws at location on failure.
    void patchAndClose(long headerPos, int count, int dim, const char* location) {
        if (headerPos < 0) stream.setstate(std::ios_base::failbit);
        stream.seekp(headerPos);
        stream << count << dim;
        stream.flush();
        stream.close();
        checkWritten(location);
    }

    std::string name;
    ovra::BiOStream stream;
};

// Binary SVM-light style training data. Header: int32 flags (0x10000, +0x10 comment, +0x8
// cost, +0x2 query id), int32 value type id, int32 label type id (4 and 3 for float and int),
// int32 record count, int32 dimension. Record: int32 label, dim values, then as flagged the
// int32 query id, the float32 cost and the comment's characters with a NUL byte.
template <class T, class L>
class BiSVMLightOutStream : public BinaryOutStream<T, L> {
public:
    using FormatOutStream<T, L>::write;

    // Opens the file (errors as BinaryOutStream) and writes the header with count and
    // dimension 0.
    BiSVMLightOutStream(const std::string& fileName, bool hasCost_, bool hasComment_,
                        bool hasQuery_)
        : BinaryOutStream<T, L>(fileName),
          hasCost(hasCost_),
          hasComment(hasComment_),
          hasQuery(hasQuery_) {
        const int flags =
            0x10000 + (hasComment ? 0x10 : 0) + (hasCost ? 0x8 : 0) + (hasQuery ? 0x2 : 0);
        this->stream << flags << formatdetail::TypeId<T>::value << formatdetail::TypeId<L>::value;
        headerPos = this->stream.fail() ? -1 : static_cast<long>(this->stream.tellp());
        this->stream << count << dim;
    }

    // Label and values; no optional field even when the header announces them.
    void write(const blitz::Array<T, 1>& vector, L label) override {
        formatdetail::checkDimension(fixed, dim, vector.extent(0), "BiSVMLightOutStream::write()");
        this->stream << static_cast<int>(label);
        this->writeValues(vector, dim);
        ++count;
        this->checkWritten("BiSVMLightOutStream::write()");
    }

    // Label and values, then the fields the header announces; a null or empty comment is
    // written as a NUL byte alone.
    void write(const blitz::Array<T, 1>& vector, L label, float cost, int query,
               const char* comment) override {
        write(vector, label);
        if (hasQuery) this->stream << query;
        if (hasCost) this->stream << cost;
        if (hasComment) {
            if (comment != nullptr && *comment != '\0')
                this->stream.write(comment, static_cast<std::streamsize>(std::strlen(comment) + 1));
            else
                this->stream.put('\0');
        }
        this->checkWritten("BiSVMLightOutStream::write()");
    }

    // Fills in count and dimension, closes the file and prints "Written <count> of dimension
    // <dim>" on standard output. Throws at "BiSVMLightOutStream::finish()" on a write error.
    void finish() override {
        this->patchAndClose(headerPos, count, dim, "BiSVMLightOutStream::finish()");
        std::cout << "Written " << count << " of dimension " << dim << std::endl;
    }

    int records() const { return count; }
    int dimension() const { return dim; }

private:
    int count = 0;
    int dim = 0;
    bool hasCost;
    bool hasComment;
    bool hasQuery;
    long headerPos = -1;
    bool fixed = false;
};

// Binary matrix: int32 value type id, int32 vector count, int32 dimension, then the values of
// every vector. Labels are not written.
template <class T, class L>
class BiGMeanOutStream : public BinaryOutStream<T, L> {
public:
    using FormatOutStream<T, L>::write;

    explicit BiGMeanOutStream(const std::string& fileName) : BinaryOutStream<T, L>(fileName) {
        this->stream << formatdetail::TypeId<T>::value;
        headerPos = this->stream.fail() ? -1 : static_cast<long>(this->stream.tellp());
        this->stream << count << dim;
    }

    void write(const blitz::Array<T, 1>& vector, L label) override {
        (void)label;
        formatdetail::checkDimension(fixed, dim, vector.extent(0), "BiGMeanOutStream::write()");
        this->writeValues(vector, dim);
        ++count;
        this->checkWritten("BiGMeanOutStream::write()");
    }

    // Fills in count and dimension and closes the file; throws at "BiGMeanOutStream::finish()"
    // on a write error.
    void finish() override {
        this->patchAndClose(headerPos, count, dim, "BiGMeanOutStream::finish()");
    }

private:
    int count = 0;
    int dim = 0;
    long headerPos = -1;
    bool fixed = false;
};

// Base of the text formats: owns the file as a text stream that writes reals in scientific
// notation with 15 digits after the point (0.5 gives 5.000000000000000e-01).
template <class T, class L>
class AsciiOutStream : public FormatOutStream<T, L> {
public:
    // Creates or truncates fileName. Throws ovra::Exception at "AsciiOutStream::constructor()"
    // with "Unable to open file " + fileName.
    explicit AsciiOutStream(const std::string& fileName) : name(fileName), file(fileName.c_str()) {
        if (file.fail())
            throw ovra::Exception("AsciiOutStream::constructor()", "Unable to open file " + name);
        file.imbue(std::locale::classic());
        file << std::scientific << std::setprecision(15);
    }

    // Closes the file; throws at "<class>::finish()" on a write error.
    void finish() override { close("AsciiOutStream::finish()"); }

protected:
    void checkWritten(const char* location) {
        if (file.fail()) throw ovra::Exception(location, "Unable to write file " + name);
    }
    // Room for a line of n numbers and a few characters more; returns its start.
    char* lineBuffer(std::size_t n) {
        const std::size_t need = (n + 4) * (2 * kRealTextMax + 2);
        if (line.size() < need) line.resize(need);
        return line.data();
    }
    // Writes the line from lineBuffer()'s start to end.
    void writeLine(const char* end) {
        file.write(line.data(), static_cast<std::streamsize>(end - line.data()));
    }
    void close(const char* location) {
        file.flush();
        file.close();
        checkWritten(location);
    }

    std::string name;
    std::ofstream file;
    std::vector<char> line;
};

// One line per vector: the label, a blank, then "index:value " for every element (indices from
// 1), then a newline. Vectors of any length are accepted.
template <class T, class L>
class SVMLightOutStream : public AsciiOutStream<T, L> {
public:
    using FormatOutStream<T, L>::write;

    explicit SVMLightOutStream(const std::string& fileName) : AsciiOutStream<T, L>(fileName) {}

    void write(const blitz::Array<T, 1>& vector, L label) override {
        const int n = vector.extent(0), base = vector.lbound(0);
        char* p = this->lineBuffer(static_cast<std::size_t>(n));
        p = formatInt(p, label);
        *p++ = ' ';
        for (int i = 0; i < n; ++i) {
            p = formatInt(p, i + 1);
            *p++ = ':';
            p = formatReal(p, vector(base + i));
            *p++ = ' ';
        }
        *p++ = '\n';
        this->writeLine(p);
        this->checkWritten("SVMLightOutStream::write()");
    }
};

// First line: the vector count in 10 columns, a blank, the dimension in 9 columns; then one
// line per vector of "value " items. Labels are not written. The first line is a blank
// placeholder until finish().
template <class T, class L>
class GMeanOutStream : public AsciiOutStream<T, L> {
public:
    using FormatOutStream<T, L>::write;

    // Opens the file as AsciiOutStream does. Throws ovra::Exception at
    // "GMeanOutStream::constructor()" with "Unable to write file " + fileName + ": it must be a
    // regular file that can be written at any place, not a pipe" (see ovra::unseekableOutput),
    // before anything is written, for a file whose first line cannot be filled in at the end.
    explicit GMeanOutStream(const std::string& fileName) : AsciiOutStream<T, L>(fileName) {
        const std::string unseekable = ovra::unseekableOutput(this->name, this->file);
        if (!unseekable.empty())
            throw ovra::Exception("GMeanOutStream::constructor()",
                                  "Unable to write file " + this->name + ": " + unseekable);
        headerPos = this->file.fail() ? -1 : static_cast<long>(this->file.tellp());
        this->file << std::string(20, ' ') << '\n';
    }

    // Throws "Attempt to write unequal feature vector" at "GMeanOutStream::write()" for a
    // length other than the fixed dimension, and for a dimension the first line cannot hold.
    void write(const blitz::Array<T, 1>& vector, L label) override {
        (void)label;
        if (!fixed && vector.extent(0) > 999999999)
            throw ovra::Exception("GMeanOutStream::write()",
                                  "Feature vector too long for the GMean header");
        formatdetail::checkDimension(fixed, dim, vector.extent(0), "GMeanOutStream::write()");
        const int base = vector.lbound(0);
        char* p = this->lineBuffer(static_cast<std::size_t>(dim));
        for (int i = 0; i < dim; ++i) {
            p = formatReal(p, vector(base + i));
            *p++ = ' ';
        }
        *p++ = '\n';
        this->writeLine(p);
        ++count;
        this->checkWritten("GMeanOutStream::write()");
    }

    // Writes the real first line over the placeholder and closes the file; throws at
    // "GMeanOutStream::finish()" on a write error.
    void finish() override {
        std::ofstream& f = this->file;
        if (headerPos < 0) f.setstate(std::ios_base::failbit);
        f.seekp(headerPos);
        f << std::setw(10) << count << ' ' << std::setw(9) << dim << '\n';
        this->close("GMeanOutStream::finish()");
    }

private:
    int count = 0;
    int dim = 0;
    long headerPos = -1;
    bool fixed = false;
};

// Tab-delimited table: "UNIQID\tNAME\tGWEIGHT" and a column name D00000, D00001, ... per
// dimension; "EWEIGHT\t\t" and a 1 per column; then per vector "V000000\t\t1" and its values,
// each after a tab. Labels are not written. No vector: an empty file.
template <class T, class L>
class EisenTabDelOutStream : public AsciiOutStream<T, L> {
public:
    using FormatOutStream<T, L>::write;

    explicit EisenTabDelOutStream(const std::string& fileName) : AsciiOutStream<T, L>(fileName) {}

    // Throws "Attempt to write unequal feature vector" at "EisenTabDelOutStream::write()" for a
    // length other than the fixed dimension. The first vector brings the two header rows.
    void write(const blitz::Array<T, 1>& vector, L label) override {
        (void)label;
        const bool first = !fixed;
        formatdetail::checkDimension(fixed, dim, vector.extent(0), "EisenTabDelOutStream::write()");
        if (first) writeFirstRow();
        std::ofstream& f = this->file;
        f << 'V' << std::setw(6) << std::setfill('0') << count << std::setfill(' ') << "\t\t1";
        const int base = vector.lbound(0);
        char* p = this->lineBuffer(static_cast<std::size_t>(dim));
        for (int i = 0; i < dim; ++i) {
            *p++ = '\t';
            p = formatReal(p, vector(base + i));
        }
        *p++ = '\n';
        this->writeLine(p);
        ++count;
        this->checkWritten("EisenTabDelOutStream::write()");
    }

    // The two header rows for dim columns.
    void writeFirstRow() {
        std::ofstream& f = this->file;
        f << "UNIQID\tNAME\tGWEIGHT";
        for (int j = 0; j < dim; ++j)
            f << "\tD" << std::setw(5) << std::setfill('0') << j << std::setfill(' ');
        f << '\n' << "EWEIGHT\t\t";
        for (int j = 0; j < dim; ++j) f << "\t1";
        f << '\n';
    }

private:
    int count = 0;
    int dim = 0;
    bool fixed = false;
};

// The stream of format code 1 to 5 on outfile (the flags matter for code 1 only). Throws
// ovra::Exception at "getOutStream()" with "Unspecified format specified" for another code, and
// the streams' open errors.
std::unique_ptr<FormatOutStream<float, int>> getOutStream(int formatType,
                                                          const std::string& outfile, bool hasCost,
                                                          bool hasComment, bool hasQuery);

#endif
