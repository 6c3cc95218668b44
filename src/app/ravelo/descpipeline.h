#ifndef RAVELO_DESCPIPELINE_H
#define RAVELO_DESCPIPELINE_H

// The descriptor pipeline that the detector and the dense descriptor extractor build from the
// parsed options: one preprocessor, one block normaliser and one block histogram per
// descriptor, the block grids inside the window, the window descriptor and the window
// processor.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <algorithm>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commonfast.h"
#include "ovra/descnormalizer.h"
#include "ovra/descprocessor.h"
#include "ovra/imageio.h"
#include "ovra/pohist.h"
#include "ovra/windescriptor.h"

class DescPipeline {
public:
    typedef blitz::Array<blitz::TinyVector<int, 2>, 2> Grid;
    typedef std::list<ovra::POHist<float>> POHistList;
    typedef std::list<Grid> GridList;
    typedef ovra::WinDescriptor<POHistList, GridList> WinDesc;

    // Longest window feature vector accepted (2^26 values, 256 MiB per window vector).
    static const long long kMaxFeatureLength = 1LL << 26;
    // Largest block accepted, in pixels (1024 x 1024): building a block's tables takes a few
    // hundred bytes per pixel at its peak.
    static const long long kMaxBlockPixels = 1LL << 20;

    // Builds the pipeline for max(#proc, #norm, param.size()) descriptors; descriptor i takes
    // element at(i) of every list. At verbose > 2 prints the descriptor count, the block
    // histograms, the window descriptor and the window processor on `out`.
    // Throws, before anything is built and descriptor by descriptor: the keyword tables' errors
    // for a bad keyword (preprocessor first) and ovra::Exception at "compute" for a strip
    // keyword with a gradient scale below 0.001; then the errors of checkDescriptorOptions;
    // std::out_of_range for an empty list.
    DescPipeline(const POHistParam& param, const ovra::VectorOpt<std::string>& proc,
                 const ovra::VectorOpt<std::string>& norm, const blitz::TinyVector<int, 2>& window,
                 int cachesize, int verbose, std::ostream& out);
    ~DescPipeline();
    DescPipeline(const DescPipeline&) = delete;
    DescPipeline& operator=(const DescPipeline&) = delete;

    // Runs the window descriptor's preprocess on an image or pyramid level, whose windows can
    // then be described and scored.
    void preprocess(const ovra::ColorImage& image);

    WinDesc& windowDescriptor() { return *windesc; }
    const ovra::WinProcessor<float>& windowProcessor() const { return *winproc; }
    const POHistList& blocks() const { return pohists; }
    const GridList& grids() const { return gridlist; }
    const std::vector<ovra::DescProcessor<float>*>& processors() const { return procs; }
    const std::vector<ovra::DescNormalizer<float>*>& normalizers() const { return norms; }
    // How many pixels away (along either axis) the preprocessors may read around a pixel, with
    // one to spare: a pixel at least that far inside an image band has the values it has in
    // the whole image.
    int reach() const { return pixelReach; }

private:
    void release();

    std::vector<ovra::DescProcessor<float>*> procs;
    std::vector<ovra::DescNormalizer<float>*> norms;
    POHistList pohists;
    GridList gridlist;
    std::unique_ptr<WinDesc> windesc;
    std::unique_ptr<ovra::WinProcessor<float>> winproc;
    int pixelReach = 0;
};

// The pixel columns left .. right - 1 of a level levelWidth pixels wide that a band of its
// windows (window pixels wide, corners from x = firstX to lastX) needs for every value to be the
// whole level's: the windows' own columns and reach (DescPipeline::reach) more either side,
// within the level. In 64 bits: no sum wraps around.
inline void bandColumns(int firstX, int lastX, int window, int reach, int levelWidth, int& left,
                        int& right) {
    left = static_cast<int>(std::max(0LL, static_cast<long long>(firstX) - reach));
    right = static_cast<int>(std::min(static_cast<long long>(levelWidth),
                                      static_cast<long long>(lastX) + window + reach));
}

// How many tiles of window rows a scan cuts a level into (each tile then scanned as the
// pixel rows of its windows plus the reach above and below, as bandColumns for columns): `height`
// pixel rows holding `rows` rows of windows of winH pixel rows, stepH rows apart. 1 for a level of
// at most 1,152 rows; taller levels take tiles of about 768 pixel rows, but at least winH / stepH
// window rows each (at most `rows` tiles).
int tileCount(int height, int rows, int winH, int stepH);

// Checks the numeric options of descriptors 0 .. n-1 (element i of every list) against each
// other and the window, in 64-bit arithmetic, so that nothing is allocated for a geometry that
// cannot run. Throws ovra::Exception at "compute()" naming the options for: a gscale whose
// smoothing kernel would be wider than the largest image (radius above
// ovra::numericutil::kMaxGaussRadius); a block (cellsize x numcell pixels) larger than the
// window or than DescPipeline::kMaxBlockPixels; a block (numcell x orientbin values) or a window
// vector (all blocks at every descstride position) longer than DescPipeline::kMaxFeatureLength.
// std::out_of_range for an empty list.
void checkDescriptorOptions(const POHistParam& param, unsigned n,
                            const blitz::TinyVector<int, 2>& window);

// A new preprocessor for keyword code p (0..5) with gradient scale s and semicircle flag h.
// Throws ovra::Exception at "compute" for a strip code with s below 0.001 (keyword appended).
ovra::DescProcessor<float>* makePreprocessor(int p, float s, bool h, const std::string& keyword);

// A new block normaliser for code n (2 L2, 1 L2Hys with maxvalue m, else L1Sqrt) and eps.
ovra::DescNormalizer<float>* makeNormalizer(int n, float eps, float m);

#endif
