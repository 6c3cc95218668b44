#include "ovra/markimage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

#include "ovra/exception.h"
#include "ovra/fileutil.h"

namespace somegarbagename {

DrawBoundingBox::DrawBoundingBox(const std::string& image, const std::string& out)
    : ovra::Painter(image, ovra::Painter::ColorMode(0)), outName(out) {}

void DrawBoundingBox::save() const {
    if (outName.empty()) return;
    ovra::saveImageChecked(outName, [this](const std::string& standIn) {
        if (!ovra::Painter::save(standIn))
            throw ovra::Exception("ImageOp::save", "Unable to save file: " + standIn);
    });
}

}  // namespace somegarbagename

namespace ovra {

namespace {

// The score label: "%1.2f", whatever the value's size.
std::string scoreLabel(float score) {
    const double v = score;
    const int n = std::snprintf(nullptr, 0, "%1.2f", v);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), "%1.2f", v);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

namespace {

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all of [data, data + n) to fd; false on any error.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A link named like `file` in its directory that leads to the memory file fd; empty when it
// cannot be made.
std::string makeStandIn(const std::string& file, int fd) {
    const std::string::size_type slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    const std::string ext =
        dot == std::string::npos || dot + 1 == name.size() ? std::string(".png") : name.substr(dot);
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = dir + (slash == std::string::npos ? "/" : "") + ".ovra-save-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(counter++) + ext;
        if (::symlink(target.c_str(), link.c_str()) == 0) return link;
        if (errno != EEXIST) break;
    }
    return std::string();
}

}  // namespace

void saveImageChecked(const std::string& file,
                      const std::function<void(const std::string&)>& save) {
    const Exception failed("ImageOp::save", "Unable to save file: " + file);
    Fd mem;
    mem.fd = ::memfd_create("ovra-image", MFD_CLOEXEC);
    if (mem.fd < 0) throw failed;
    const std::string standIn = makeStandIn(file, mem.fd);
    if (standIn.empty()) throw failed;
    try {
        save(standIn);
    } catch (...) {
        ::unlink(standIn.c_str());
        throw failed;
    }
    ::unlink(standIn.c_str());

    struct stat st;
    if (::fstat(mem.fd, &st) != 0 || st.st_size <= 0) throw failed;
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t k =
            ::pread(mem.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw failed;
        got += static_cast<std::size_t>(k);
    }
    Fd out;
    out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) throw failed;
    const bool written = writeAll(out.fd, bytes.data(), bytes.size());
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (!written || closed != 0) throw failed;
}

bool sameFile(const std::string& a, const std::string& b) {
    boost::system::error_code ec;
    const bool same = boost::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

MarkImage::MarkImage(std::string out, bool outIsDir, bool noText)
    : out(std::move(out)), outIsDir(outIsDir), noText(noText) {}

MarkImage::~MarkImage() = default;

std::string MarkImage::toString() {
    return "Mark Image Post Process Result";
}

std::string MarkImage::outputName(const std::string& out, bool outIsDir, const std::string& image,
                                  const std::string& ext) {
    return outIsDir ? out + "/" + basename(image, ".") + ext : out;
}

void MarkImage::write(std::list<DetectInfo>::const_iterator first,
                      std::list<DetectInfo>::const_iterator last, std::string image) {
    const std::string name = outputName(out, outIsDir, image, ".jpg");
    if (sameFile(name, image))
        throw Exception("MarkImage::write()", "Output image would overwrite input image: " + image);
    somegarbagename::DrawBoundingBox box(image, name);
    for (; first != last; ++first) {
        const DetectInfo& d = *first;
        // Rectangles without area are left out rather than handed to the drawing code.
        if (d.width > 2 && d.height > 2) {
            box.setColor(255, 255, 0);
            box.drawRect(d.x + 1, d.y + 1, d.width - 2, d.height - 2);
        }
        if (d.width > 4 && d.height > 4) {
            box.setColor(255, 0, 255);
            box.drawRect(d.x + 2, d.y + 2, d.width - 4, d.height - 4);
        }
        if (!noText) {
            const std::string label = scoreLabel(d.score);
            // The background is at least 36 x 15 and always holds the text drawn at (2, 1)
            // within it with a margin of 2 on the right and 1 below.
            int textWidth = 0, textHeight = 0;
            box.getTextSize(label, textWidth, textHeight);
            box.setColor(0, 0, 0);
            box.fill = true;
            box.drawRect(d.x, d.y, std::max(36, textWidth + 4), std::max(15, textHeight + 2));
            box.fill = false;
            box.setColor(255, 255, 255);
            box.drawText(label, d.x + 2, d.y + 1);
        }
    }
    box.save();
}

bool MarkImage::verifyImageOut(std::string out, bool severalInputs) {
    if (out.empty()) return false;
    if (!severalInputs) return true;
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(out, ec);
    if (fs::exists(st)) {
        if (fs::is_directory(st)) return true;
        std::cerr << "WARNING:: 'infile' is a directory/list,  thus 'outimage'=" << out
                  << "' must also be a directory."
                  << "Disabling image output." << std::endl;
        return false;
    }
    fs::create_directory(out, ec);
    if (fs::is_directory(out, ec)) {
        std::cerr << "WARNING:: Directory " << out << " does not exist. Creating it." << std::endl;
        return true;
    }
    std::cerr << "WARNING:: Unable to create output image directory " << out
              << "Disabling image output." << std::endl;
    return false;
}

void MarkImage::verifyNoOverwrite(const std::string& out, bool severalInputs, bool alignin,
                                  const std::list<std::string>& inputs) {
    // Files are told apart by device and inode, so links and different spellings of one path
    // are caught too.
    std::map<std::pair<dev_t, ino_t>, const std::string*> files;
    struct stat st;
    for (const std::string& input : inputs)
        if (::stat(input.c_str(), &st) == 0)
            files.emplace(std::make_pair(st.st_dev, st.st_ino), &input);
    const std::string ext = alignin ? ".png" : ".jpg";
    for (const std::string& image : inputs) {
        const std::string name = outputName(out, severalInputs, image, ext);
        if (::stat(name.c_str(), &st) != 0) continue;
        const auto hit = files.find(std::make_pair(st.st_dev, st.st_ino));
        if (hit != files.end())
            throw Exception(
                "MarkImage::verifyNoOverwrite()",
                "Image output " + name + " would overwrite input image " + *hit->second);
        if (!severalInputs) break;
    }
}

}  // namespace ovra
