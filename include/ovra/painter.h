#ifndef OVRA_PAINTER_H
#define OVRA_PAINTER_H

// A drawing canvas on one Imlib2 image with one TrueType font.

#ifndef X_DISPLAY_MISSING
#define X_DISPLAY_MISSING
#endif
#include <Imlib2.h>

#include <string>

namespace ovra {

// A source image for Painter::drawImage; owns its Imlib2 image (null when none).
class PImage {
public:
    PImage() = default;
    // Loads file; throws ovra::Exception("PImage::load", "Unable to load image " + file) when it
    // cannot be read (see ovra::loadImageChecked).
    explicit PImage(const std::string& file);
    ~PImage();
    PImage(const PImage&) = delete;
    PImage& operator=(const PImage&) = delete;

    Imlib_Image image = nullptr;
};

// Draws points, lines, rectangles, ellipses, images and text on an image in the current
// Imlib2 colour, and saves it. Imlib2's current image, font and colour are process-wide:
// use painters from one thread only. The drawing colour set by setColor applies to whichever
// painter draws next. Not copyable.
class Painter {
public:
    enum ColorMode { ColorModeDefault = 0 };
    enum Optimization { OptimizationDefault = 0 };
    enum PointStyle { Pixel = 0, Cross = 1, Plus = 2 };

    // Loads file as the canvas and the font "VeraMono" (with fallbacks; a missing font is
    // reported on standard error and is not an error). mode has no effect.
    // Throws ovra::Exception("Painter::Constructor", "Unable to load image " + file) when it
    // cannot be read (see ovra::loadImageChecked).
    Painter(const std::string& file, ColorMode mode);

    // A blank (opaque black) width x height canvas; depth is used only in the error message,
    // optimization not at all. Throws ovra::Exception("Painter::Constructor", "Unable to create " +
    // width + " X " + height + " pixmap at depth " + depth) (numbers right-aligned in 4, 4 and 3
    // columns) when Imlib2 creates no image.
    Painter(int width, int height, int depth, Optimization optimization);

    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Replaces the canvas by file; the old canvas is released only after the new one loaded.
    // Returns true; throws like the file constructor (the old canvas is then kept).
    bool load(const std::string& file, ColorMode mode);

    // Loads font name at size 10 (fallbacks "aerial", "verdana", "times", "monotype", then
    // the first font Imlib2 lists). When none loads, writes a warning to standard error and
    // keeps the previous font, if any.
    void setfont(std::string name);

    // Saves the canvas under file (format from the extension as for ImageIO::save: "png" for a
    // name ending in '.', the whole path for a name without '.'); the canvas stays loaded. False,
    // with nothing written, when there is no canvas. Throws ovra::Exception("ImageOp::save",
    // "Unable to save file: " + file) when there is no saver for the format, the file's directory
    // is missing or not every byte reaches the file (see ovra::saveImageChecked); without a saver
    // or a directory file is left untouched.
    bool save(const std::string& file) const;

    // The drawing operations do nothing when there is no canvas; what lies off the canvas is
    // clipped, however far off (an ellipse reaching more than 2^30 pixels off is not drawn).
    void drawPoint(int x, int y, int size, PointStyle style);
    void drawLine(int x1, int y1, int x2, int y2);
    // Top-left (x, y); filled when fill is true, else outlined.
    void drawRect(int x, int y, int width, int height);
    // Centre (xc, yc), half-axes a (horizontal) and b (vertical); the double has no effect.
    void drawEllipse(int xc, int yc, int a, int b, double angle = 0.0);
    // Blends the width x height rectangle of source at (sourceX, sourceY) onto the canvas at
    // (x, y); -1 for width or height means the canvas's width or height.
    void drawImage(const PImage& source, int x, int y, int sourceX = 0, int sourceY = 0,
                   int width = -1, int height = -1);
    // Draws text with its top-left corner at (x, y); false (nothing drawn) without canvas or
    // font.
    bool drawText(const std::string& text, int x, int y);
    // Size of text in pixels; false (arguments unchanged) without a font.
    bool getTextSize(const std::string& text, int& width, int& height) const;
    // Sets the (process-wide) drawing colour, opaque; each component 0..255.
    void setColor(int r, int g, int b);
    // drawRect over the whole canvas.
    void fillBackground();

    bool fill = false;

private:
    Imlib_Image image = nullptr;
    Imlib_Font font = nullptr;
};

}  // namespace ovra

#endif
