// The code of ovra/painter.h: a drawing canvas on one Imlib2 image with one TrueType font.

#include "ovra/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Imlib2 adds coordinates and extents in int without checks and crashes when a sum leaves the
// int range. Coordinates within kFar of the origin are passed on as they are; farther shapes are
// first reduced to the part that can reach the canvas.
constexpr long long kFar = 1LL << 30;

bool near(long long v) {
    return v >= -kFar && v <= kFar;
}

// Cuts the span start .. start + extent - 1 (extent > 0) to -1 .. limit (one pixel beyond each
// end of the canvas, so that an end that was off the canvas stays off it). False when no pixel of
// the span lies on the canvas (0 .. limit - 1).
bool cutSpan(long long& start, long long& extent, long long limit) {
    long long end = start + extent - 1;
    if (end < 0 || start >= limit) return false;
    start = std::max(start, -1LL);
    end = std::min(end, limit);
    extent = end - start + 1;
    return true;
}

// Draws the line on the current image; a line with an end far off the canvas is first clipped
// to the canvas and one pixel around it.
void drawLineOnCurrent(long long x1, long long y1, long long x2, long long y2) {
    if (near(x1) && near(y1) && near(x2) && near(y2)) {
        imlib_image_draw_line(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                              static_cast<int>(y2), 0);
        return;
    }
    const double lo[2] = {-1.0, -1.0};
    const double hi[2] = {static_cast<double>(imlib_image_get_width()),
                          static_cast<double>(imlib_image_get_height())};
    const double from[2] = {static_cast<double>(x1), static_cast<double>(y1)};
    const double delta[2] = {static_cast<double>(x2) - from[0], static_cast<double>(y2) - from[1]};
    double t0 = 0.0, t1 = 1.0;
    for (int d = 0; d < 2; ++d) {
        const double p[2] = {-delta[d], delta[d]};
        const double q[2] = {from[d] - lo[d], hi[d] - from[d]};
        for (int k = 0; k < 2; ++k) {
            if (p[k] == 0.0) {
                if (q[k] < 0.0) return;
                continue;
            }
            const double t = q[k] / p[k];
            if (p[k] < 0.0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
    }
    if (t0 > t1) return;
    imlib_image_draw_line(static_cast<int>(std::llround(from[0] + t0 * delta[0])),
                          static_cast<int>(std::llround(from[1] + t0 * delta[1])),
                          static_cast<int>(std::llround(from[0] + t1 * delta[0])),
                          static_cast<int>(std::llround(from[1] + t1 * delta[1])), 0);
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
    // Imlib2 leaves the pixels of a new image as the allocator gave them: start from black.
    imlib_context_set_image(image);
    DATA32* data = imlib_image_get_data();
    std::fill(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
              DATA32(0xff000000u));
    imlib_image_put_back_data(data);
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
    const std::string format = saveFormatOf(file);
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
    const long long px = x, py = y, s = size;
    switch (style) {
        case Pixel:
            drawLineOnCurrent(px, py, px, py);
            break;
        case Cross:
            drawLineOnCurrent(px - s, py - s, px + s, py + s);
            drawLineOnCurrent(px - s, py + s, px + s, py - s);
            break;
        case Plus:
            drawLineOnCurrent(px - s, py, px + s, py);
            drawLineOnCurrent(px, py - s, px, py + s);
            break;
        default:
            break;
    }
}

void Painter::drawLine(int x1, int y1, int x2, int y2) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    drawLineOnCurrent(x1, y1, x2, y2);
}

void Painter::drawRect(int x, int y, int width, int height) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    long long left = x, top = y, w = width, h = height;
    if (w <= 0 || h <= 0) {
        // Imlib2's own treatment of empty and reversed extents, where its sums cannot overflow.
        if (!near(left) || !near(top) || !near(w) || !near(h)) return;
    } else if (!cutSpan(left, w, imlib_image_get_width()) ||
               !cutSpan(top, h, imlib_image_get_height())) {
        return;
    }
    const int cx = static_cast<int>(left), cy = static_cast<int>(top);
    const int cw = static_cast<int>(w), ch = static_cast<int>(h);
    if (fill)
        imlib_image_fill_rectangle(cx, cy, cw, ch);
    else
        imlib_image_draw_rectangle(cx, cy, cw, ch);
}

void Painter::drawEllipse(int xc, int yc, int a, int b, double) {
    if (image == nullptr) return;
    imlib_context_set_image(image);
    // An ellipse reaching that far off the canvas is not drawn.
    const long long ra = std::llabs(static_cast<long long>(a));
    const long long rb = std::llabs(static_cast<long long>(b));
    if (!near(xc - ra) || !near(xc + ra) || !near(yc - rb) || !near(yc + rb)) return;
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
    long long to[2] = {x, y}, from[2] = {sourceX, sourceY}, extent[2] = {width, height};
    if (!near(to[0]) || !near(to[1]) || !near(from[0]) || !near(from[1]) || !near(extent[0]) ||
        !near(extent[1])) {
        // Imlib2's sums would overflow: reduce the rectangle to the part that lies both in the
        // source and on the canvas.
        if (extent[0] <= 0 || extent[1] <= 0) return;
        const long long canvas[2] = {imlib_image_get_width(), imlib_image_get_height()};
        imlib_context_set_image(source.image);
        const long long sourceSize[2] = {imlib_image_get_width(), imlib_image_get_height()};
        imlib_context_set_image(image);
        for (int d = 0; d < 2; ++d) {
            // Offsets i in 0 .. extent - 1 with from + i in the source and to + i on the canvas.
            const long long first = std::max({0LL, -from[d], -to[d]});
            const long long last =
                std::min({extent[d], sourceSize[d] - from[d], canvas[d] - to[d]}) - 1;
            if (first > last) return;
            to[d] += first;
            from[d] += first;
            extent[d] = last - first + 1;
        }
    }
    const int w = static_cast<int>(extent[0]), h = static_cast<int>(extent[1]);
    imlib_blend_image_onto_image(source.image, 0, static_cast<int>(from[0]),
                                 static_cast<int>(from[1]), w, h, static_cast<int>(to[0]),
                                 static_cast<int>(to[1]), w, h);
}

bool Painter::drawText(const std::string& text, int x, int y) {
    if (image == nullptr || font == nullptr) return false;
    imlib_context_set_image(image);
    imlib_context_set_font(font);
    // Text far off the canvas is not handed to Imlib2, which cannot place it there; it draws
    // nothing on the canvas anyway.
    if (!near(x) || !near(y)) {
        int width = 0, height = 0;
        imlib_get_text_size(text.c_str(), &width, &height);
        if (static_cast<long long>(x) + width <= 0 || x >= imlib_image_get_width() ||
            static_cast<long long>(y) + height <= 0 || y >= imlib_image_get_height())
            return true;
    }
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
