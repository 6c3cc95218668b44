// The code of ovra/markimage.h: a painter on one loaded image that knows where the painted image
// goes.

#include "ovra/markimage.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "ovra/exception.h"
#include "ovra/fileutil.h"
#include "ovra/imageio.h"

namespace somegarbagename {

DrawBoundingBox::DrawBoundingBox(const std::string& image, const std::string& out)
    : ovra::Painter(image, ovra::Painter::ColorMode(0)), outName(out) {}

void DrawBoundingBox::save() const {
    // An empty output name skips saving without any error.
    if (outName.empty()) return;
    if (!ovra::Painter::save(outName))
        throw ovra::Exception("ImageOp::save", "Unable to save file: " + outName);
}

}  // namespace somegarbagename

namespace ovra {

namespace {

// The score label: "%1.2f", whatever the value's size.
std::string scoreLabel(float score) {
    const double v = score;
    // With a null buffer snprintf only returns the length it needs. For example, 0.5 gives "0.50"
    // with n = 4 and a buffer of 5 for the terminator, while 1e6 gives "1000000.00", so the length
    // is not fixed.
    const int n = std::snprintf(nullptr, 0, "%1.2f", v);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), "%1.2f", v);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

MarkImage::MarkImage(std::string out, bool outIsDir, bool noText)
    : out(std::move(out)), outIsDir(outIsDir), noText(noText) {}

MarkImage::~MarkImage() = default;

std::string MarkImage::toString() {
    return "Mark Image Post Process Result";
}

std::string MarkImage::outputName(const std::string& out, bool outIsDir, const std::string& image,
                                  const std::string& ext) {
    // In directory mode the name is built from out, the image's basename and ext. Otherwise out is
    // used as given and ext is ignored.
    return outIsDir ? out + "/" + basename(image, ".") + ext : out;
}

void MarkImage::write(std::list<DetectInfo>::const_iterator first,
                      std::list<DetectInfo>::const_iterator last, std::string image) {
    const std::string name = outputName(out, outIsDir, image, ".jpg");
    // Refuses to go on when the output name resolves to the input file itself.
    if (sameFile(name, image))
        throw Exception("MarkImage::write()", "Output image would overwrite input image: " + image);
    somegarbagename::DrawBoundingBox box(image, name);
    for (; first != last; ++first) {
        const DetectInfo& d = *first;
        // Rectangles without area are left out rather than handed to the drawing code.
        if (d.width > 2 && d.height > 2) {
            box.setColor(255, 255, 0);
            // The two outlines nest inside the detection. A box at (10, 20) of size 30 x 40 gets
            // yellow at (11, 21) 28 x 38, then magenta at (12, 22) 26 x 36.
            box.drawRect(d.x + 1, d.y + 1, d.width - 2, d.height - 2);
        }
        if (d.width > 4 && d.height > 4) {
            box.setColor(255, 0, 255);
            box.drawRect(d.x + 2, d.y + 2, d.width - 4, d.height - 4);
        }
        if (!noText) {
            const std::string label = scoreLabel(d.score);
            // The background is 36 x 15, widened for a label whose text (drawn at (2, 1)) would
            // not fit across it with a margin of 2 on the right.
            int textWidth = 0, textHeight = 0;
            box.getTextSize(label, textWidth, textHeight);
            box.setColor(0, 0, 0);
            box.fill = true;
            // A label 50 pixels wide gives max(36, 54) = 54. A label 20 wide keeps the width of
            // 36.
            box.drawRect(d.x, d.y, std::max(36, textWidth + 4), 15);
            // Fill is turned off again so the outlines of the next detection stay hollow.
            box.fill = false;
            box.setColor(255, 255, 255);
            box.drawText(label, d.x + 2, d.y + 1);
        }
    }
    // Saved once, after all detections are drawn.
    box.save();
}

bool MarkImage::verifyImageOut(std::string out, bool severalInputs) {
    if (out.empty()) return false;
    // With a single input any non-empty name is accepted here; verifyOutputTarget checks it.
    if (!severalInputs) return true;
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(out, ec);
    if (fs::exists(st)) {
        if (fs::is_directory(st)) return true;
        // With several inputs, an existing path that is not a directory disables image output.
        std::cerr << "WARNING:: 'infile' is a directory/list,  thus 'outimage'=" << out
                  << "' must also be a directory."
                  << "Disabling image output." << std::endl;
        return false;
    }
    // Errors go to ec. Success is judged by the is_directory check that follows, so a directory
    // that exists by then also counts.
    fs::create_directory(out, ec);
    if (fs::is_directory(out, ec)) {
        std::cerr << "WARNING:: Directory " << out << " does not exist. Creating it." << std::endl;
        return true;
    }
    std::cerr << "WARNING:: Unable to create output image directory " << out
              << "Disabling image output." << std::endl;
    return false;
}

void MarkImage::declareOutputs(RunFiles& files, const std::string& out, bool severalInputs,
                               bool alignin, const std::list<std::string>& inputs) {
    if (out.empty()) return;
    if (severalInputs) {
        boost::system::error_code ec;
        const boost::filesystem::file_status st = boost::filesystem::status(out, ec);
        // Follows verifyImageOut: an existing non-directory means no output, so nothing is
        // declared.
        if (boost::filesystem::exists(st) && !boost::filesystem::is_directory(st)) return;
    }
    const std::string ext = alignin ? ".png" : ".jpg";
    const std::string what = alignin ? "aligned image of " : "marked image of ";
    // An image listed more than once is drawn again into its own output, which then holds the
    // same picture: only another image's output under the same name would be lost.
    std::set<std::pair<FileIdentity, std::string>> declared;
    for (const std::string& image : inputs) {
        const std::string name = outputName(out, severalInputs, image, ext);
        // The key pairs the input's identity with the output name, so a repeated input is declared
        // only once.
        if (declared.emplace(FileIdentity(image), name).second) files.output(name, what + image);
    }
}

void MarkImage::verifyOutputTarget(const std::string& out, bool severalInputs) {
    // Only single-output mode is checked here; directory outputs are handled by verifyImageOut.
    if (out.empty() || severalInputs) return;
    boost::system::error_code ec;
    if (boost::filesystem::is_directory(out, ec))
        throw Exception("MarkImage::verifyOutputTarget()",
                        "Output image " + out + " is a directory");
    // The format is judged from the output name by ImageIO::canSave.
    if (!ImageIO::canSave(out))
        throw Exception("MarkImage::verifyOutputTarget()",
                        "No image saver for the format of output image " + out);
}

}  // namespace ovra
