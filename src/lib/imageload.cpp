#include "ovra/imageload.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ovra/exception.h"
#include "ovra/extendborder.h"

namespace ovra {

namespace {

// Reads n bytes into out; false at the end of the file.
bool readBytes(std::istream& in, unsigned char* out, std::streamsize n) {
    in.read(reinterpret_cast<char*>(out), n);
    return in.gcount() == n;
}

unsigned littleEndian16(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

}  // namespace

std::string imageSizeRefusal(long long width, long long height) {
    if (imageBytes(width, height, kReadPixelBytes) <= kMaxBuiltImageBytes) return std::string();
    std::ostringstream msg;
    msg << width << " x " << height << " pixels is larger than the limit of " << kMaxBuiltImageBytes
        << " bytes (" << kReadPixelBytes << " bytes a pixel)";
    return msg.str();
}

void gifDeclaredSize(const std::string& file, long long& width, long long& height) {
    width = 0;
    height = 0;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::ifstream in(file, std::ios::binary);
    unsigned char screen[13];
    if (!in || !readBytes(in, screen, 13)) return;
    if (std::string(reinterpret_cast<const char*>(screen), 6) != "GIF87a" &&
        std::string(reinterpret_cast<const char*>(screen), 6) != "GIF89a")
        return;
    width = littleEndian16(screen + 6);
    height = littleEndian16(screen + 8);
    if (screen[10] & 0x80) in.ignore(3LL << ((screen[10] & 7) + 1));  // global colour table
    // Every step consumes at least one byte, so the walk ends with the file.
    for (;;) {
        unsigned char kind;
        if (!readBytes(in, &kind, 1)) return;
        if (kind == 0x2C) {  // image descriptor: left, top, width, height, flags
            unsigned char desc[9];
            if (!readBytes(in, desc, 9)) return;
            width = std::max<long long>(width, littleEndian16(desc + 4));
            height = std::max<long long>(height, littleEndian16(desc + 6));
            return;
        }
        if (kind != 0x21) return;  // trailer or damage
        unsigned char label;
        if (!readBytes(in, &label, 1)) return;
        unsigned char length;
        while (readBytes(in, &length, 1) && length != 0) in.ignore(length);
        if (!in) return;
    }
}

Imlib_Image loadImageChecked(const std::string& file, const char* location,
                             const std::string& prefix) {
    long long gifWidth = 0, gifHeight = 0;
    gifDeclaredSize(file, gifWidth, gifHeight);
    std::string refusal = imageSizeRefusal(gifWidth, gifHeight);
    if (!refusal.empty()) throw Exception(location, prefix + file + ": " + refusal);

    const Imlib_Image previous = imlib_context_get_image();
    const Imlib_Image loaded = imlib_load_image_without_cache(file.c_str());
    if (loaded == nullptr) throw Exception(location, prefix + file);
    imlib_context_set_image(loaded);
    refusal = imageSizeRefusal(imlib_image_get_width(), imlib_image_get_height());
    if (!refusal.empty()) imlib_free_image_and_decache();
    imlib_context_set_image(previous);
    if (!refusal.empty()) throw Exception(location, prefix + file + ": " + refusal);
    return loaded;
}

}  // namespace ovra
