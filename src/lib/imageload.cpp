// The code of ovra/imageload.h: opening an image file through Imlib2 with its size checked before
// any pixel is decoded.

#include "ovra/imageload.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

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

namespace {

// The loader module of each format read.
const char* moduleOf(const std::string& format) {
    static const char* const modules[][2] = {{"png", "png"},   {"jpeg", "jpeg"}, {"gif", "gif"},
                                             {"tiff", "tiff"}, {"bmp", "bmp"},   {"pnm", "pnm"}};
    for (const auto& m : modules)
        if (format == m[0]) return m[1];
    return nullptr;
}

// The image library tries every loader it has on a file that the loader it picked refuses,
// including loaders that decompress files or parse text formats. It reads its loaders from one
// directory, named by IMLIB2_LOADER_PATH when it first looks for one and kept from then on.
// This process-wide object points it at a private directory of links to the library's own
// loaders and fills that directory with exactly the loader of the format being read (or with
// every loader, for saving), so that no other loader ever sees a file that is read.
class LoaderSet {
public:
    static LoaderSet& instance() {
        static LoaderSet set;
        return set;
    }

    // Only the loader module `module` is available; false when that cannot be ensured.
    bool only(const std::string& module) {
        if (!restricted_) return false;
        pin(module);
        return fill({module});
    }

    // The loader that saves `format` (a format name as the library takes it, any case) is
    // available: only that loader where the format is one of those below and its module is
    // installed, else every loader. Loading a loader loads its libraries too, and some of those
    // (the HEIF and SVG loaders' among them) end the process when an allocation of their start-up
    // code fails: a save loads no more of them than it needs. False as all().
    bool forSaving(const std::string& format) {
        if (!restricted_) return true;
        const char* module = saverOf(format);
        struct stat st;
        if (module == nullptr || ::stat((system_ + "/" + module + ".so").c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return all();
        pin(module);
        return fill({module});
    }

    // Every loader of the library is available (for saving); false when the directory of links
    // cannot be filled (the library then keeps what it had).
    bool all() {
        if (!restricted_) return true;
        std::vector<std::string> modules;
        if (DIR* d = ::opendir(system_.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                    modules.push_back(name.substr(0, name.size() - 3));
            }
            ::closedir(d);
        }
        std::sort(modules.begin(), modules.end());
        // (The library loads every loader of the directory to find a saver anyway.)
        for (const std::string& m : modules) pin(m);
        return fill(modules);
    }

    LoaderSet(const LoaderSet&) = delete;
    LoaderSet& operator=(const LoaderSet&) = delete;

private:
    LoaderSet() : owner_(::getpid()) {
        const char* given = std::getenv("IMLIB2_LOADER_PATH");
        const bool hadGiven = given != nullptr;
        const std::string original = hadGiven ? given : "";
        system_ = !original.empty() ? original : defaultLoaderDir();
        // A folder of our own for the links, in the first temporary folder that takes one. The
        // library reads its variable as a list of folders separated by ':', so a parent whose
        // path holds one is passed over.
        const char* tmp = std::getenv("TMPDIR");
        std::vector<char> name;
        bool made = false;
        for (const std::string& parent :
             {std::string(tmp != nullptr ? tmp : ""), std::string("/tmp"), std::string("/dev/shm"),
              std::string("/var/tmp")}) {
            if (parent.empty() || made || parent.find(':') != std::string::npos) continue;
            removeStale(parent);
            const std::string templ =
                parent + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
            name.assign(templ.begin(), templ.end());
            name.push_back('\0');
            made = ::mkdtemp(name.data()) != nullptr;
        }
        if (system_.empty() || !made) return;
        dir_ = name.data();
        // The library reads the variable once, on its first look for a loader: the probe below
        // is that look. The environment is then restored for the rest of the process. With
        // only the PNG loader in the directory a PNM image cannot be read; one that is read
        // means the library had fixed its directory before (and ours is not used).
        ::setenv("IMLIB2_LOADER_PATH", dir_.c_str(), 1);
        pin("png");  // the probe has the library load it anyway
        const bool linked = fill({"png"});
        const bool probeRead = probe();
        if (hadGiven)
            ::setenv("IMLIB2_LOADER_PATH", original.c_str(), 1);
        else
            ::unsetenv("IMLIB2_LOADER_PATH");
        imlib_flush_loaders();
        restricted_ = linked && !probeRead && !probe();
    }

    ~LoaderSet() {
        if (dir_.empty() || ::getpid() != owner_) return;
        // (Runs at exit: a failed allocation leaves the folder to the next process's clean-up.)
        try {
            for (const std::string& m : current_) ::unlink((dir_ + "/" + m + ".so").c_str());
            ::rmdir(dir_.c_str());
        } catch (...) {
        }
    }

    // The loader module that saves `format`, or null for a format not listed here (the library's
    // own names: its savers and the names each takes).
    static const char* saverOf(const std::string& format) {
        static const char* const savers[][2] = {
            {"png", "png"},  {"jpg", "jpeg"},  {"jpeg", "jpeg"}, {"jfif", "jpeg"}, {"jfi", "jpeg"},
            {"tif", "tiff"}, {"tiff", "tiff"}, {"bmp", "bmp"},   {"pnm", "pnm"},   {"ppm", "pnm"},
            {"pgm", "pnm"},  {"pbm", "pnm"},   {"pam", "pnm"},   {"tga", "tga"},   {"webp", "webp"},
            {"ff", "ff"},    {"argb", "argb"}, {"arg", "argb"},  {"xbm", "xbm"}};
        std::string lower = format;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& s : savers)
            if (lower == s[0]) return s[1];
        return nullptr;
    }

    // Folders of links are named after their process; one left by a process that ended
    // without removing it (killed by a signal) is removed by the next one made beside it.
    static constexpr const char* kPrefix = "ovra-image-loaders-";

    static void removeStale(const std::string& parent) {
        DIR* d = ::opendir(parent.c_str());
        if (d == nullptr) return;
        const std::string prefix = kPrefix;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            char* end = nullptr;
            const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
            if (pid <= 0 || end == nullptr || *end != '-') continue;
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(parent + "/" + name);
        }
        ::closedir(d);
        for (const std::string& dir : stale) removeLinkFolder(dir);
    }

    // Removes a stale folder of loader links. The temporary folder is shared with other users:
    // a name of ours there may be anyone's link to a folder of files, or anyone's folder. Only
    // a folder itself (not a link to one) that belongs to this process's user is emptied, and
    // only of links, each removed through the folder opened once, so that a name swapped
    // meanwhile leads nowhere else.
    static void removeLinkFolder(const std::string& dir) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
            ::close(fd);
            return;
        }
        DIR* links = ::fdopendir(fd);
        if (links == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(links))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        for (const std::string& n : names) {
            struct stat entry;
            if (::fstatat(fd, n.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(entry.st_mode))
                ::unlinkat(fd, n.c_str(), 0);
        }
        ::closedir(links);  // closes fd
        ::rmdir(dir.c_str());
    }

    // Whether a one-pixel PNM image in memory loads.
    static bool probe() {
        static const char kPixel[] = "P1\n1 1\n0\n";
        const Imlib_Image previous = imlib_context_get_image();
        const Imlib_Image image = imlib_load_image_mem("probe.pnm", kPixel, sizeof kPixel - 1);
        if (image != nullptr) {
            imlib_context_set_image(image);
            imlib_free_image_and_decache();
        }
        imlib_context_set_image(previous);
        return image != nullptr;
    }

    // The library's own loader directory: beside the library, as it is installed.
    static std::string defaultLoaderDir() {
        Dl_info info;
        if (::dladdr(reinterpret_cast<void*>(&imlib_load_image), &info) != 0 &&
            info.dli_fname != nullptr) {
            const std::string lib = info.dli_fname;
            const std::string::size_type slash = lib.rfind('/');
            if (slash != std::string::npos) {
                const std::string dir = lib.substr(0, slash) + "/imlib2/loaders";
                struct stat st;
                if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
            }
        }
#ifdef OVRA_IMLIB2_LOADER_DIR
        return OVRA_IMLIB2_LOADER_DIR;
#else
        return std::string();
#endif
    }

    // Keeps the loader module `module` mapped from now on: each change of the directory has the
    // library unload its loaders and load those of the new directory again, which for a loader
    // already mapped costs nothing. A module is mapped the first time its format is read, so
    // that a run never loads the loaders (and their libraries: the TIFF loader's are many) of
    // formats it does not read.
    void pin(const std::string& module) {
        if (std::find(pinned_.begin(), pinned_.end(), module) != pinned_.end()) return;
        pinned_.push_back(module);
        ::dlopen((system_ + "/" + module + ".so").c_str(), RTLD_LAZY | RTLD_NODELETE);
    }

    // Makes the directory hold links to exactly `modules` and has the library look again.
    bool fill(const std::vector<std::string>& modules) {
        if (modules == current_) return true;
        for (const std::string& m : current_) ::unlink((dir_ + "/" + m + ".so").c_str());
        current_.clear();
        bool ok = true;
        for (const std::string& m : modules) {
            const std::string target = system_ + "/" + m + ".so";
            if (::symlink(target.c_str(), (dir_ + "/" + m + ".so").c_str()) == 0)
                current_.push_back(m);
            else
                ok = false;
        }
        imlib_flush_loaders();
        if (!ok) {
            for (const std::string& m : current_) ::unlink((dir_ + "/" + m + ".so").c_str());
            current_.clear();
            imlib_flush_loaders();
        }
        return ok;
    }

    pid_t owner_;
    std::string system_;
    std::string dir_;
    std::vector<std::string> current_;
    std::vector<std::string> pinned_;
    bool restricted_ = false;
};

// Opens file for reading without waiting: a named pipe with no writer (or a device that waits
// for a line) would otherwise hold the open until one comes, before the file could be refused
// as not a regular file. (For a regular file the flag changes nothing.) -1 on failure.
int openToInspect(const std::string& file) {
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Owns a file descriptor.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// A read-only private mapping of a whole file; bytes is null when it could not be made.
struct Mapping {
    Mapping(int fd, std::size_t length) : length(length) {
        bytes = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes == MAP_FAILED) bytes = nullptr;
    }
    ~Mapping() {
        if (bytes != nullptr) ::munmap(bytes, length);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    void* bytes;
    std::size_t length;
};

// Owns an image of the library until released (freed with the current image kept as it was).
struct LoadedImage {
    Imlib_Image image = nullptr;
    LoadedImage() = default;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
    ~LoadedImage() {
        if (image != nullptr) releaseImage(image);
    }
    Imlib_Image release() {
        const Imlib_Image kept = image;
        image = nullptr;
        return kept;
    }
};

// Mends the current image, just decoded, where the decoder departs from the file: writes the
// pixels it leaves unset (header.unset, rows as the decoder gives them), then puts rows it gives
// reversed back in the file's order (header.rowsReversed). False when there is something to
// mend and the image is not of the inspected size or its data cannot be had.
bool mendDecoded(const ImageHeader& header) {
    const UnsetPixels& unset = header.unset;
    if (unset.count <= 0 && !header.rowsReversed) return true;
    const int width = imlib_image_get_width(), height = imlib_image_get_height();
    if (width != header.width || height != header.height) return false;
    if (unset.count > 0 && (unset.row < 0 || unset.row >= height || unset.x < 0 ||
                            unset.count > UnsetPixels::kMaxPixels || unset.x + unset.count > width))
        return false;
    DATA32* data = imlib_image_get_data();
    if (data == nullptr) return false;
    const std::size_t w = static_cast<std::size_t>(width);
    DATA32* row = data + static_cast<std::size_t>(unset.row) * w;
    for (int i = 0; i < unset.count; ++i) row[unset.x + i] = unset.values[i];
    if (header.rowsReversed)
        for (std::size_t top = 0, bottom = static_cast<std::size_t>(height) - 1; top < bottom;
             ++top, --bottom)
            std::swap_ranges(data + top * w, data + (top + 1) * w, data + bottom * w);
    imlib_image_put_back_data(data);
    return true;
}

}  // namespace

void releaseImage(Imlib_Image image) {
    const Imlib_Image previous = imlib_context_get_image();
    imlib_context_set_image(image);
    imlib_free_image_and_decache();
    imlib_context_set_image(previous == image ? nullptr : previous);
}

bool allowAllImageLoaders() {
    return LoaderSet::instance().all();
}

bool allowImageSaver(const std::string& format) {
    return LoaderSet::instance().forSaving(format);
}

ImageHeader inspectImageFile(const std::string& file) {
    OpenFile in;
    in.fd = openToInspect(file);
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ImageHeader h;
        h.refusal = "cannot be opened as a file";
        return h;
    }
    return inspectImage(FdSource(in.fd, st.st_size));
}

Imlib_Image loadImageChecked(const std::string& file, const char* location,
                             const std::string& prefix, const ParallelParts& parallel) {
    OpenFile in;
    in.fd = openToInspect(file);
    // Every refusal is told in the same words: prefix + file.
    const Exception refused(location, prefix + file);
    if (in.fd < 0) throw refused;
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw refused;
    const ImageHeader header =
        inspectImage(FdSource(in.fd, st.st_size), parallel ? PixelData::Later : PixelData::Now);
    if (!header.refusal.empty()) throw refused;
    const char* module = moduleOf(header.format);
    if (module == nullptr || !LoaderSet::instance().only(module)) throw refused;

    // The library decodes the bytes of the open file (not the name again: they are the bytes
    // inspected), told their format by a stand-in name. (Handing it the descriptor instead
    // leaves one mapping of the file behind for every image.)
    const std::size_t length = static_cast<std::size_t>(st.st_size);
    const Mapping mapping(in.fd, length);
    if (mapping.bytes == nullptr) throw refused;
    const std::string stand = std::string("image.") + module;
    // A text PNM that ends right after its last sample is handed over with a line end added.
    std::vector<unsigned char> padded;
    const void* data = mapping.bytes;
    std::size_t size = length;
    if (header.lineEndMissing) {
        const auto* b = static_cast<const unsigned char*>(mapping.bytes);
        padded.reserve(length + 1);
        padded.assign(b, b + length);
        padded.push_back('\n');
        data = padded.data();
        size = padded.size();
    }
    const Imlib_Image previous = imlib_context_get_image();
    LoadedImage loaded;
    std::string dataRefusal;
    const auto decode = [&]() { loaded.image = imlib_load_image_mem(stand.c_str(), data, size); };
    if (header.pixelDataUnchecked) {
        // The data's check beside the decoding.
        parallel(2, [&](int part) {
            if (part == 0)
                decode();
            else
                dataRefusal = pixelDataRefusal(
                    MemorySource(static_cast<const unsigned char*>(mapping.bytes), length), header);
        });
    } else {
        decode();
    }
    if (!dataRefusal.empty() || loaded.image == nullptr) throw refused;
    imlib_context_set_image(loaded.image);
    const bool whole =
        imageSizeRefusal(imlib_image_get_width(), imlib_image_get_height()).empty() &&
        mendDecoded(header);
    imlib_context_set_image(previous);
    if (!whole) throw refused;
    return loaded.release();
}

}  // namespace ovra
