#ifndef OVRA_BISTREAM_H
#define OVRA_BISTREAM_H

// Binary file streams: scalars are stored as the raw bytes of their in-memory value (host byte
// order, no prefix, no padding). Neither stream throws; callers test the stream state.

#include <cctype>
#include <fstream>
#include <ios>
#include <streambuf>
#include <string>

namespace ovra {

// Empty base of the classes that read themselves from a BiIStream: Derived provides
// bload(BiIStream&).
template <class Derived>
class BiStreamable {};

class BiIStream : public std::ifstream {
public:
    // Opens fileName for reading; binary and input modes are always added. An open failure
    // sets the fail flag. wordBufferSize bounds the word read by string extraction (a word holds
    // at most wordBufferSize - 1 characters, and at least 1 whatever the size).
    BiIStream(const char* fileName, std::ios_base::openmode mode = std::ios_base::binary,
              int wordBufferSize = 512)
        : std::ifstream(fileName, mode | std::ios_base::binary | std::ios_base::in),
          wordBuffer(wordBufferSize) {}
    BiIStream(const BiIStream&) = delete;
    BiIStream& operator=(const BiIStream&) = delete;

    int wordBufferSize() const { return wordBuffer; }

    // Each reads exactly sizeof(value) bytes. A stream with any flag set reads nothing and gets
    // the fail flag; too few bytes left sets end-of-file and fail (the variable then holds the
    // bytes that were read over its earlier content).
    BiIStream& operator>>(int& v) { return readRaw(&v, sizeof v); }
    BiIStream& operator>>(float& v) { return readRaw(&v, sizeof v); }
    BiIStream& operator>>(double& v) { return readRaw(&v, sizeof v); }
    BiIStream& operator>>(unsigned char& v) { return readRaw(&v, sizeof v); }

    // Reads one whitespace-delimited word. The state is reset first; leading whitespace is
    // skipped; the word ends before whitespace, a NUL byte or the end of file (end-of-file flag
    // set then). A word longer than wordBufferSize - 1 characters (1 for a size below 2) is cut
    // there and the rest stays unread. No word at all: fail flag set and s left empty. A read
    // error of the file (a directory, an I/O error) sets the bad and fail flags and leaves s
    // empty; nothing throws.
    BiIStream& operator>>(std::string& s) {
        s.clear();
        clear();
        std::streambuf* sb = rdbuf();
        if (!is_open() || sb == nullptr) {
            setstate(std::ios_base::failbit);
            return *this;
        }
        const std::size_t maxChars = wordBuffer > 1 ? static_cast<std::size_t>(wordBuffer - 1) : 1;
        typedef std::char_traits<char> tr;
        int c = tr::eof();
        try {
            // The file buffer reports a failing read by throwing, not through its result.
            c = sb->sgetc();
            while (c != tr::eof() && std::isspace(static_cast<unsigned char>(c))) c = sb->snextc();
            while (c != tr::eof() && c != 0 && !std::isspace(static_cast<unsigned char>(c)) &&
                   s.size() < maxChars) {
                s.push_back(tr::to_char_type(c));
                c = sb->snextc();
            }
        } catch (const std::ios_base::failure&) {
            s.clear();
            setstate(std::ios_base::badbit | std::ios_base::failbit);
            return *this;
        }
        std::ios_base::iostate st = std::ios_base::goodbit;
        if (c == tr::eof()) st |= std::ios_base::eofbit;
        if (s.empty()) st |= std::ios_base::failbit;
        if (st != std::ios_base::goodbit) setstate(st);
        return *this;
    }

    // Lets a BiStreamable object read itself (FileHeader::bload for a header).
    template <class T>
    BiIStream& operator>>(BiStreamable<T>& obj) {
        static_cast<T&>(obj).bload(*this);
        return *this;
    }

    // Current read offset in bytes from the start of the file; -1 when failed or bad.
    long tellg() {
        if (fail() || rdbuf() == nullptr) return -1;
        std::streampos p = rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        return static_cast<long>(static_cast<std::streamoff>(p));
    }

private:
    BiIStream& readRaw(void* p, std::streamsize n) {
        read(static_cast<char*>(p), n);
        return *this;
    }

    int wordBuffer;
};

class BiOStream : public std::ofstream {
public:
    // Opens (creates or truncates) fileName for writing; binary and output modes are always
    // added. An open failure sets the fail flag. wordBufferSize is only stored.
    BiOStream(const char* fileName, std::ios_base::openmode mode = std::ios_base::binary,
              int wordBufferSize = 512)
        : std::ofstream(fileName, mode | std::ios_base::binary | std::ios_base::out),
          wordBuffer(wordBufferSize) {}
    BiOStream(const BiOStream&) = delete;
    BiOStream& operator=(const BiOStream&) = delete;

    int wordBufferSize() const { return wordBuffer; }

    // Each writes the sizeof(value) raw bytes of the value. A stream that is not good, or a
    // short write, gets the bad flag.
    BiOStream& operator<<(int v) { return writeRaw(&v, sizeof v); }
    BiOStream& operator<<(float v) { return writeRaw(&v, sizeof v); }
    BiOStream& operator<<(double v) { return writeRaw(&v, sizeof v); }
    BiOStream& operator<<(unsigned char v) { return writeRaw(&v, sizeof v); }

    // Moves the write position to the absolute byte offset when the stream is neither failed
    // nor bad; a failing seek sets the fail flag.
    BiOStream& seekp(long position) {
        std::ofstream::seekp(std::streampos(static_cast<std::streamoff>(position)));
        return *this;
    }

private:
    BiOStream& writeRaw(const void* p, std::streamsize n) {
        if (!good() || rdbuf() == nullptr) {
            setstate(std::ios_base::badbit);
            return *this;
        }
        if (rdbuf()->sputn(static_cast<const char*>(p), n) != n) setstate(std::ios_base::badbit);
        return *this;
    }

    int wordBuffer;
};

}  // namespace ovra

#endif
