#ifndef RAVELO_SONDREL_EXTRACT_H
#define RAVELO_SONDREL_EXTRACT_H

// The dense descriptor extractor's run: window choice over a list of images (centred, at a
// corner, at random positions, or every window of a scale pyramid), extraction of the windows of
// a hard-example list, and compute(), which builds the descriptor pipeline and runs one of them.

#include <blitz/tinyvec2.h>

#include <list>
#include <string>
#include <vector>

#include "descpipeline.h"
#include "ovra/imageio.h"
#include "ovra/windescriptor.h"

namespace sondrel {

typedef blitz::TinyVector<int, 2> IVec2;
typedef DescPipeline::WinDesc WinDesc;

// Turns a chosen window corner into the corners written: every corner base + step * (i, j),
// i and j from -rings to rings (i outer), whose window lies inside the image.
class JitterWindow {
public:
    // windowCount = 8 * rings + 1 (rings below 0 count as 0).
    JitterWindow(const IVec2& windowSize, const IVec2& step, int rings);

    // Replaces points by the corners around base whose window of windowSize lies in
    // [0, extent). With no rings: base alone when its window fits, else nothing.
    void generatepointlist(const IVec2& extent, const IVec2& base);

    IVec2 windowSize;
    IVec2 step;
    int rings;
    int windowCount;
    std::vector<IVec2> points;
};

// Writes the descriptor file outFile with the windows that the options choose in each image of
// `images` (in order): with `pyramid` every window of every pyramid level at `stride`; otherwise
// `samples` windows per image, centred or at `topleft` (samples 1) or random (samples > 1,
// the generator seeded with 0, or the time with `random`). Writes the tested-locations file when
// `testlocs` is set. Images smaller than the window are skipped with a warning on standard error.
// Throws ovra::Exception: the file writer's errors, "Unable to read image: " + name at
// "ImageOp::read", the scale pyramid's errors. The descriptor file then keeps record count 0.
void writeWinDesc(const std::list<std::string>& images, const std::string& outFile,
                  WinDesc& descriptor, const ovra::WinProcessor<float>& windowProcessor,
                  int verbose);

// Writes the descriptor file outFile with the windows of the hard-example list hardFile that
// pass the score filter (`hardscore`, `label`), every (`samples` + 1)-th of them (samples 0:
// all; `memorylimit` derives samples from a memory budget). Each window is taken at the corner
// of its level that the detector listed at its x and y (scaledWindowEdge), so that its record
// is the descriptor the detector scored; a listed scale, which the list rounds, is taken as the
// scale startscale * scaleratio^i of the detector's level that it rounds, when there is one. The
// list is read once (a pipe works). A line that cannot be used (see readHardList, a scale that
// would enlarge its image more than 4 times in a dimension, or a window that does not lie on its
// level: a corner left of or above it, or corner + window size beyond the level's extent) is
// reported on standard error as
// "<list>:<line>: <what>" and skipped; a window ending at the level's last column or row is
// written. Throws ovra::Exception at "compute()": "Unable to open hard test case file " +
// name (also for a directory); a memory budget that leaves no room. Also the writer's and the
// image reader's errors. The descriptor file then keeps record count 0.
void writeHardTest(const std::string& hardFile, const std::string& outFile, WinDesc& descriptor,
                   const ovra::WinProcessor<float>& windowProcessor, int verbose);

// The run-wide file check, before any output is opened. With `dumphard` the hard-example list
// infile and the images it names are inputs, the descriptor file outfile the output; otherwise
// infile (unless it is a directory) and `images` are inputs, outfile and `testlocs` outputs.
// Throws ovra::Exception at "compute()" when an output is an input or another output, or is the
// regular file standard output is redirected to while the run prints there as it writes
// (`pyramid`, or verbose 3 and above) (ovra::RunFiles::verify).
void verifyRunFiles(const std::list<std::string>& images);

// Builds the descriptor pipeline from the parsed options, checks the run's files
// (verifyRunFiles) and runs writeHardTest (`dumphard`) on
// infile, or writeWinDesc on the image files infile names. Throws the pipeline's errors (bad
// keywords, block larger than the window), ovra::Exception at "compute()" for a pyramid stride
// below 1, and the loops' errors.
void compute();

}  // namespace sondrel

#endif
