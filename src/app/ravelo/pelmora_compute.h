#ifndef RAVELO_PELMORA_COMPUTE_H
#define RAVELO_PELMORA_COMPUTE_H

// The window classifier: its scan options, the pipeline run (compute()) and the scan loop.

#include <blitz/tinyvec2.h>

#include <list>
#include <string>

#include "commonfast.h"
#include "ovra/detectinfo.h"
#include "ovra/imageio.h"

// Scan and post-processing option variables (bound by readImageSliderOption).
extern float svmthreshold;
extern float threshold;
extern bool no_nonmax;
extern ovra::TinyVecOpt<int, 2> avsize;
extern ovra::TinyVecOpt<int, 2> margin;
extern ovra::TinyVecOpt<int, 2> topleft;
extern bool nopyramid;
extern int softmax;
extern ovra::TinyVecOpt<float, 2> score2prob;
extern ovra::TinyVecOpt<float, 3> nonmaxsigma;
extern std::string outimage;
extern bool alignin;
extern ovra::TinyVecOpt<int, 2> alignmargin;
extern std::string outhist;
extern char label;
extern std::string falsetxt;
extern std::string modelfile;

// Declares the sixteen scan options on cmdline's commonOptions, then the positional argument
// modelfile.
void readImageSliderOption(ovra::Cmdline& cmdline);

// The detection record of the window at p (top-left, in a level of scale `scale`) of extent e:
// the window's centre mapped to the input image, the window scaled by `scale` around it (x, y
// rounded up, width and height down), px/py = p. Single-precision arithmetic.
ovra::DetectInfo bound(float score, float scale, const blitz::TinyVector<int, 2>& p,
                       const blitz::TinyVector<int, 2>& e);

// Largest padded image extent per dimension (as large as the image library's images).
const int kMaxPaddedExtent = 32767;

// Border width for an image of the given extent: per dimension the larger of
// extent * margin / avsize.x and extent * margin / avsize.y (integer division; a zero avsize
// component contributes 0). (0, 0) unless margin.x * avsize.x > 0 or margin.y * avsize.y > 0.
// Throws ovra::Exception at "compute()", naming margin and avsize, when the padded extent would
// exceed kMaxPaddedExtent or the padded image ovra::kMaxBuiltImageBytes.
blitz::TinyVector<int, 2> borderPad(const blitz::TinyVector<int, 2>& extent,
                                    const blitz::TinyVector<int, 2>& avsize,
                                    const blitz::TinyVector<int, 2>& margin);

// The image extended by pad pixels on every side, the border repeating the nearest edge row or
// column; input pixel (0, 0) lands at pad. Extent = image extent + 2 * pad.
ovra::ColorImage padImage(const ovra::ColorImage& image, const blitz::TinyVector<int, 2>& pad);

// Runs the detector with the parsed option variables: builds the descriptor pipeline, expands
// infile, scans every image and writes the results. Throws ovra::Exception at "compute()" for
// a stride below 1 in pyramid mode, a block larger than the window and a model whose feature
// length differs from the descriptor's; every other error of the run passes through (outputs
// of the images already done are completed first).
void compute();

#endif
