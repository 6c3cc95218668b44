// The code of ovra/fileheader.h: the tagged header that opens a binary file and each of its blocks.

#include "ovra/fileheader.h"

#include <algorithm>
#include <iomanip>

#include "ovra/exception.h"

namespace ovra {

namespace {
const std::size_t kTagBytes = 8;
}

// Writes exactly eight tag bytes and then the version, so every header has the same length on
// disk. A longer tag is cut and a shorter one is padded with NUL bytes; for example, "OVRA"
// becomes four letters and four NULs.
void FileHeader::bsave(BiOStream& out) const {
    const std::size_t n = std::min(tagText.size(), kTagBytes);
    for (std::size_t i = 0; i < n; ++i) out.put(tagText[i]);
    for (std::size_t i = n; i < kTagBytes; ++i) out.put('\0');
    out << versionNumber;
}

std::string FileHeader::readtag(BiIStream& in) const {
    // The ninth byte stays zero, so the returned string ends at the first NUL and drops the
    // padding that bsave wrote.
    char buf[kTagBytes + 1] = {0};
    for (std::size_t i = 0; i < kTagBytes; ++i) in.get(buf[i]);
    return std::string(buf);
}

void FileHeader::bload(BiIStream& in) {
    tagText = readtag(in);
    if (!in.good())
        throw Exception("FileHeader::bload", "Unable to fully read file identifier tag.");
    in >> versionNumber;
    if (!in.good())
        throw Exception("FileHeader::bload",
                        "Corrupted file format. Unable to fully read file version number");
}

bool FileHeader::identify(const std::string& name) const {
    return name.substr(0, std::min(name.size(), kTagBytes)) == tagText;
}

// Consumes the eight tag bytes from the stream's current position and does not read the version. A
// short read gives false, not an exception.
bool FileHeader::verify(BiIStream& in) const {
    const std::string t = readtag(in);
    if (!in.good()) return false;
    return identify(t);
}

bool FileHeader::verify(const std::string& fileName) const {
    BiIStream in(fileName.c_str(), std::ios_base::binary, 512);
    if (in.fail())
        throw Exception("FileHeader::verify",
                        "File open failed. Unable to verify identity tag for file : " + fileName);
    return verify(in);
}

std::ostream& operator<<(std::ostream& os, const FileHeader& h) {
    os << "Fileheader tag: " << std::setw(8) << h.tag() << ", version: " << std::setw(6)
       << h.version() << std::endl;
    return os;
}

}  // namespace ovra
