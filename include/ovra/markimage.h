#ifndef OVRA_MARKIMAGE_H
#define OVRA_MARKIMAGE_H

#include <functional>
#include <list>
#include <string>

#include "ovra/painter.h"
#include "ovra/resultholder.h"

namespace somegarbagename {

// A painter on one loaded image that knows where the painted image goes.
class DrawBoundingBox : public ovra::Painter {
public:
    // Loads image (throws as ovra::Painter); out: where save() writes (empty: nowhere).
    DrawBoundingBox(const std::string& image, const std::string& out);
    // Saves the painted image under the output name when it is not empty. Throws
    // ovra::Exception("ImageOp::save", "Unable to save file: " + name) when it cannot.
    void save() const;

    std::string outName;
};

}  // namespace somegarbagename

namespace ovra {

// Draws every detection of an image as two nested rectangles with a score label onto a copy of
// the input image.
class MarkImage : public PostProcessResult {
public:
    // out: output file, or output directory when outIsDir; noText: no score labels.
    MarkImage(std::string out, bool outIsDir, bool noText);
    ~MarkImage() override;

    // Loads `image`, draws [first, last) and saves the result (out itself, or
    // out/<base name of image>.jpg); an empty range saves the image unchanged. Throws
    // ovra::Exception: the painter's error for an unreadable image, "ImageOp::save" when the
    // output cannot be written, and at "MarkImage::write()" with
    // "Output image would overwrite input image: " + image, before anything is written, when
    // the output path names the input file.
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string image) override;
    // "Mark Image Post Process Result".
    std::string toString() override;

    // Whether image output can go to out for the run, preparing it: false for an empty out;
    // with several inputs out must be a directory, which is created (one level) when missing.
    // Prints a warning on standard error when it disables output or creates the directory.
    // Never throws.
    static bool verifyImageOut(std::string out, bool severalInputs);

    // The output file of input `image`: out itself, or out + "/" + basename(image, ".") + ext
    // when outIsDir.
    static std::string outputName(const std::string& out, bool outIsDir, const std::string& image,
                                  const std::string& ext);

    // Run-wide check before any image is processed: throws ovra::Exception at
    // "MarkImage::verifyNoOverwrite()" with "Image output " + output +
    // " would overwrite input image " + input when the output file of some input (marked images
    // ".jpg", aligned images ".png" in directory mode) is one of the input files.
    static void verifyNoOverwrite(const std::string& out, bool severalInputs, bool alignin,
                                  const std::list<std::string>& inputs);

private:
    std::string out;
    bool outIsDir;
    bool noText;
};

// Saves an image file so that every failure is reported: `save` is called with a stand-in path
// (a link in the directory of `file`, with the same extension, ".png" when file has none) whose
// bytes land in memory, and the bytes are then written to `file` with checked writes. Throws
// ovra::Exception("ImageOp::save", "Unable to save file: " + file) when the directory cannot take
// the file, `save` fails (any exception it throws is replaced by this one) or not every byte
// reached the file.
void saveImageChecked(const std::string& file, const std::function<void(const std::string&)>& save);

// True when a and b name the same existing file (the same directory entry or a link to it).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace ovra

#endif
