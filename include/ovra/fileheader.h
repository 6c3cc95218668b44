#ifndef OVRA_FILEHEADER_H
#define OVRA_FILEHEADER_H

// The header that opens a binary file and each of its blocks: an 8-byte tag (NUL padded) and
// an int32 version, 12 bytes in all.

#include <ostream>
#include <string>

#include "ovra/bistream.h"

namespace ovra {

class FileHeader : public BiStreamable<FileHeader> {
public:
    // Stores both as given; the tag is neither checked nor shortened. A header that is only to
    // be read into is made with an empty tag and version 0.
    FileHeader(const std::string& tag = std::string(), int version = 0)
        : tagText(tag), versionNumber(version) {}

    std::string tag() const { return tagText; }
    int version() const { return versionNumber; }

    // Writes the first min(8, tag length) tag characters, NULs up to 8 bytes, then the version as
    // int32. Failures show only in the stream state.
    void bsave(BiOStream& out) const;

    // Reads the 12-byte form into this header. Throws Exception at "FileHeader::bload" when the
    // tag or the version cannot be read fully.
    void bload(BiIStream& in);

    // Reads 8 bytes and returns the characters before the first NUL; the header is unchanged.
    std::string readtag(BiIStream& in) const;

    // Whether the tag equals the first min(8, length) characters of name (case-sensitive).
    bool identify(const std::string& name) const;

    // Whether the next 8 bytes of the stream hold this header's tag; false when they cannot be
    // read. The version is not read.
    bool verify(BiIStream& in) const;

    // Whether the named file starts with this header's tag. Throws Exception at
    // "FileHeader::verify" when the file cannot be opened.
    bool verify(const std::string& fileName) const;

private:
    std::string tagText;
    int versionNumber;
};

// One line: "Fileheader tag: " + tag (width 8) + ", version: " + version (width 6), newline,
// flush.
std::ostream& operator<<(std::ostream& os, const FileHeader& h);

}  // namespace ovra

#endif
