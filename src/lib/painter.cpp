// The code of ovra/painter.h: a drawing canvas on one Imlib2 image with one TrueType font.

#include "ovra/painter.h"

#include <iomanip>
#include <iostream>
#include <sstream>

#include "ovra/exception.h"
#include "ovra/fileutil.h"
#include "ovra/imageio.h"
#include "ovra/imageload.h"

namespace ovra {

namespace {

// Releases an Imlib2 image and drops it from Imlib2's cache (keeps the current image
// otherwise unchanged only when it was not this one).
void freeImage(Imlib_Image image) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    imlib_free_image_and_decache();
}

void freeFont(Imlib_Font font) {
    if (font == nullptr) return;
    imlib_context_set_font(font);
    imlib_free_font();
}

}  // namespace

PImage::PImage(const std::string& file)
    : image(loadImageChecked(file, "PImage::load", "Unable to load image ")) {}

PImage::~PImage() {
    freeImage(image);
}

Painter::Painter(const std::string& file, ColorMode) {
    load(file, ColorModeDefault);
    setfont("VeraMono");
}

Painter::Painter(int width, int height, int depth, Optimization) {
    image = imlib_create_image(width, height);
    if (image == nullptr) {
        std::ostringstream msg;
        msg << "Unable to create " << std::setw(4) << width << " X " << std::setw(4) << height
            << " pixmap at depth " << std::setw(3) << depth;
        throw Exception("Painter::Constructor", msg.str());
    }
    setfont("VeraMono");
}

Painter::~Painter() {
    freeImage(image);
    freeFont(font);
}

bool Painter::load(const std::string& file, ColorMode) {
    Imlib_Image loaded = loadImageChecked(file, "Painter::Constructor", "Unable to load image ");
    freeImage(image);
    image = loaded;
    return true;
}

void Painter::setfont(std::string name) {
    imlib_set_font_cache_size(524288);
    imlib_add_path_to_font_path("/usr/X11R6/lib/X11/fonts/TTF");
    imlib_add_path_to_font_path(".ttf");
    // Where Debian installs the Bitstream Vera fonts.
    imlib_add_path_to_font_path("/usr/share/fonts/truetype/ttf-bitstream-vera");

    Imlib_Font loaded = imlib_load_font((name + "/10").c_str());
    if (loaded == nullptr) {
        int count = 0;
        char** list = imlib_list_fonts(&count);
        if (list != nullptr && count > 0) {
            const char* const fallbacks[] = {"aerial/10", "verdana/10", "times/10", "monotype/10"};
            for (const char* fallback : fallbacks) {
                loaded = imlib_load_font(fallback);
                if (loaded != nullptr) break;
            }
            if (loaded == nullptr && list[0] != nullptr) loaded = imlib_load_font(list[0]);
        }
        if (list != nullptr) imlib_free_font_list(list, count);
    }
    if (loaded == nullptr) {
        std::cerr << "Could not find aerial, times, verdana, veramono fonts. No fonts loaded"
                  << std::endl;
        return;
    }
    freeFont(font);
    font = loaded;
}

bool Painter::save(const std::string& file) const {
    if (image == nullptr) return false;
    const std::string ext = extension(file, '.');
    const std::string format = ext.empty() ? "png" : ext;
    saveImageChecked(file, [&](const std::string& standIn) {
        imlib_context_set_image(image);
        imlib_image_set_format(format.c_str());
        Imlib_Load_Error error = IMLIB_LOAD_ERROR_NONE;
        imlib_save_image_with_error_return(standIn.c_str(), &error);
        if (error != IMLIB_LOAD_ERROR_NONE)
            throw Exception("ImageOp::save", "Unable to save file: " + file);
    });
    return true;
}

void Painter::drawPoint(int x, int y, int size, PointStyle style) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    const int s = size;
    switch (style) {
        case Pixel:
            imlib_image_draw_line(x, y, x, y, 0);
            break;
        case Cross:
            imlib_image_draw_line(x - s, y - s, x + s, y + s, 0);
            imlib_image_draw_line(x - s, y + s, x + s, y - s, 0);
            break;
        case Plus:
            imlib_image_draw_line(x - s, y, x + s, y, 0);
            imlib_image_draw_line(x, y - s, x, y + s, 0);
            break;
        default:
            break;
    }
}

void Painter::drawLine(int x1, int y1, int x2, int y2) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    imlib_image_draw_line(x1, y1, x2, y2, 0);
}

void Painter::drawRect(int x, int y, int width, int height) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    if (fill)
        imlib_image_fill_rectangle(x, y, width, height);
    else
        imlib_image_draw_rectangle(x, y, width, height);
}

void Painter::drawEllipse(int xc, int yc, int a, int b, double) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    if (fill)
        imlib_image_fill_ellipse(xc, yc, a, b);
    else
        imlib_image_draw_ellipse(xc, yc, a, b);
}

void Painter::drawImage(const PImage& source, int x, int y, int sourceX, int sourceY, int width,
                        int height) {
    if (image == nullptr || source.image == nullptr) return;
    imlib_context_set_image(image);
    if (width == -1) width = imlib_image_get_width();
    if (height == -1) height = imlib_image_get_height();
    imlib_blend_image_onto_image(source.image, 0, sourceX, sourceY, width, height, x, y, width,
                                 height);
}

bool Painter::drawText(const std::string& text, int x, int y) {
    if (image == nullptr || font == nullptr) return false;
    imlib_context_set_image(image);
    imlib_context_set_font(font);
    imlib_text_draw(x, y, text.c_str());
    return true;
}

bool Painter::getTextSize(const std::string& text, int& width, int& height) const {
    if (font == nullptr) return false;
    imlib_context_set_font(font);
    imlib_get_text_size(text.c_str(), &width, &height);
    return true;
}

void Painter::setColor(int r, int g, int b) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    imlib_context_set_color(r, g, b, 255);
}

void Painter::fillBackground() {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    drawRect(0, 0, imlib_image_get_width(), imlib_image_get_height());
}

}  // namespace ovra
