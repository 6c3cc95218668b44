#ifndef OVRA_MARKIMAGE_H
#define OVRA_MARKIMAGE_H

// A painter on one loaded image that knows where the painted image goes.

#include <list>
#include <string>

#include "ovra/fileidentity.h"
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

    // Declares to `files` the image files that a run with image output to `out` writes for
    // `inputs` (marked images ".jpg", aligned images ".png" with alignin), each described as
    // "marked image of " or "aligned image of " + its input: none when out is empty or, with
    // several inputs, names an existing entry that is not a directory (verifyImageOut then turns
    // image output off); otherwise outputName of every input, once for an image listed more
    // than once (the same file, under any of its names).
    static void declareOutputs(RunFiles& files, const std::string& out, bool severalInputs,
                               bool alignin, const std::list<std::string>& inputs);

    // Run-wide check before any image is processed, for one input (several inputs write into a
    // directory under names the savers know): throws ovra::Exception at
    // "MarkImage::verifyOutputTarget()" with "Output image " + out + " is a directory" when out
    // names an existing directory, and "No image saver for the format of output image " + out
    // when the image library cannot save the format its extension names. Nothing for an empty
    // out.
    static void verifyOutputTarget(const std::string& out, bool severalInputs);

private:
    std::string out;
    bool outIsDir;
    bool noText;
};

}  // namespace ovra

#endif
