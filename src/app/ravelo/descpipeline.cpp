// The code of descpipeline.h: the descriptor pipeline that the detector and the dense descriptor
// extractor build from the parsed options.

#include "descpipeline.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "ovra/densegrid.h"
#include "ovra/exception.h"
#include "ovra/gradprocessor.h"
#include "ovra/lab.h"
#include "ovra/numericutil.h"
#include "ovra/stripprocessor.h"

namespace {

template <class Remap>
ovra::DescProcessor<float>* makeGrad(float s, bool h) {
    // The scale test is made in double: a scale given as 0.001 (whose float lies just above
    // the double constant) selects the smoothed processor.
    if (static_cast<double>(s) >= 0.001)
        return new ovra::GradProcessor<float, ovra::ChannelMax, Remap, ovra::ImageNoRemap>(s, h);
    return new ovra::GradProcessor_NoSmooth<float, ovra::ChannelMax, Remap, ovra::ImageNoRemap>(h);
}

// A strip processor needs a gradient scale: one below 0.001 refuses its keyword.
void checkStripScale(float s, const std::string& keyword) {
    if (static_cast<double>(s) < 0.001)
        throw ovra::Exception("compute", "Unsupported preprocessor (Derv Scale = 0 )" + keyword);
}

template <class Remap>
ovra::DescProcessor<float>* makeStrip(float s, const std::string& keyword) {
    checkStripScale(s, keyword);
    return new ovra::StripProcessor<float, ovra::ChannelMax, Remap, ovra::ImageNoRemap>(s);
}

}  // namespace

ovra::DescProcessor<float>* makePreprocessor(int p, float s, bool h, const std::string& keyword) {
    switch (p) {
        case 0:
            return makeGrad<ovra::ImageSqrtRemap>(s, h);
        case 1:
            return makeGrad<ovra::ImageNoRemap>(s, h);
        case 2:
            return makeGrad<ovra::ImageLab>(s, h);
        case 3:
            return makeStrip<ovra::ImageSqrtRemap>(s, keyword);
        case 4:
            return makeStrip<ovra::ImageNoRemap>(s, keyword);
        case 5:
            return makeStrip<ovra::ImageLab>(s, keyword);
        default:
            throw ovra::Exception("compute", "Unsupported preprocessor code");
    }
}

ovra::DescNormalizer<float>* makeNormalizer(int n, float eps, float m) {
    if (n == 2) return new ovra::L2Normalizer<float>(eps);
    if (n == 1) return new ovra::L2HysNormalizer<float>(eps, m);
    // L1Sqrt, and "NoNorm" too: both build the square-root L1 normaliser.
    return new ovra::L1SqrtNormalizer<float>(eps);
}

namespace {

[[noreturn]] void refuse(const std::ostringstream& msg) {
    throw ovra::Exception("compute()", msg.str());
}

}  // namespace

namespace {

// Pixel rows of a tile of a tall level: a level of more than one and a half times this many
// rows is cut into tiles of window rows as well as bands of window columns, so that a job's
// full-height pixel columns (pelmora: its strips, its rings of gradients, its block maps' pixel
// columns, 36 bytes a pixel row for the block maps alone at 9 bins) stay within the caches
// however tall the photograph. Neighbouring tiles share a window height of pixel rows (and the
// reach either side). Eight threads of pelmora on a 1000 x 6000 photograph took 0.81 s (5.95 s
// of processor time, 122 MB) with bands of full height, 0.52 s (3.69 s, 58 MB) with tiles of
// 768 rows, 0.53 s (3.74 s, 66 MB) with tiles of 1,024 rows; a 4000 x 3000 photograph 1.73 s
// (12.9 s), 1.33 s (9.8 s) and 1.61 s (11.7 s); one thread gained 0 to 2 %.
const int kTileRows = 768;

}  // namespace

int tileCount(int height, int rows, int winH, int stepH) {
    if (height <= kTileRows + kTileRows / 2) return 1;
    const int tiles = (height + kTileRows - 1) / kTileRows;
    const int least = std::max(1, winH / std::max(1, stepH));
    return std::max(1, std::min(tiles, rows / least));
}

void checkDescriptorOptions(const POHistParam& param, unsigned n,
                            const blitz::TinyVector<int, 2>& window) {
    const long long maxLength = DescPipeline::kMaxFeatureLength;
    long long total = 0;
    for (unsigned i = 0; i < n; ++i) {
        const float s = param.gscale.at(i);
        const double radius = ovra::numericutil::gaussRadius(s, 3);
        if (static_cast<double>(s) >= 0.001 && radius > ovra::numericutil::kMaxGaussRadius) {
            std::ostringstream msg;
            msg << "gscale " << s << " gives a smoothing kernel of radius " << radius
                << ", more than the largest image extent " << ovra::numericutil::kMaxGaussRadius;
            refuse(msg);
        }

        const blitz::TinyVector<int, 2> cell = param.cellsize.at(i), cells = param.numcell.at(i),
                                        step = param.descstride.at(i);
        const int bins = param.orientbin.at(i);
        long long block[2];
        for (int d = 0; d < 2; ++d) block[d] = static_cast<long long>(cell[d]) * cells[d];
        const auto blockText = [&](std::ostringstream& msg) {
            msg << "Block of " << block[0] << "x" << block[1] << " pixels (cellsize " << cell[0]
                << "x" << cell[1] << " times numcell " << cells[0] << "x" << cells[1] << ")";
        };
        if (block[0] > window[0] || block[1] > window[1]) {
            std::ostringstream msg;
            blockText(msg);
            msg << " does not fit in the window of " << window[0] << "x" << window[1];
            refuse(msg);
        }
        if (block[0] * block[1] > DescPipeline::kMaxBlockPixels) {
            std::ostringstream msg;
            blockText(msg);
            msg << " has more than " << DescPipeline::kMaxBlockPixels << " pixels";
            refuse(msg);
        }
        // Each factor is below 2^31 and each product is checked before the next one.
        const long long cellCount = static_cast<long long>(cells[0]) * cells[1];
        if (cellCount > maxLength || cellCount * bins > maxLength) {
            std::ostringstream msg;
            msg << "Block of numcell " << cells[0] << "x" << cells[1] << " cells of orientbin "
                << bins << " bins holds more than " << maxLength << " values";
            refuse(msg);
        }
        const long long length = cellCount * bins;
        const long long positions =
            ((window[0] - block[0]) / step[0] + 1) * ((window[1] - block[1]) / step[1] + 1);
        if (positions > (maxLength - total) / length) {
            std::ostringstream msg;
            msg << "Window feature vector of more than " << maxLength << " values (window "
                << window[0] << "x" << window[1] << ", descstride " << step[0] << "x" << step[1]
                << ", numcell " << cells[0] << "x" << cells[1] << ", orientbin " << bins << ")";
            refuse(msg);
        }
        total += positions * length;
    }
}

DescPipeline::DescPipeline(const POHistParam& param, const ovra::VectorOpt<std::string>& proc,
                           const ovra::VectorOpt<std::string>& norm,
                           const blitz::TinyVector<int, 2>& window, int cachesize, int verbose,
                           std::ostream& out) {
    try {
        const unsigned n =
            std::max<unsigned>(std::max<unsigned>(static_cast<unsigned>(proc.size()),
                                                  static_cast<unsigned>(norm.size())),
                               param.size());
        if (verbose > 2) out << "Number of Descriptors " << n << std::endl;
        // The keyword and strip-scale errors of descriptor i come before anything of descriptor
        // i + 1, and before the geometry checks: none of them builds anything.
        std::vector<int> procCodes(n), normCodes(n);
        for (unsigned i = 0; i < n; ++i) {
            procCodes[i] = PreprocessorOption::check(proc.at(i));
            normCodes[i] = NormalizerOption::check(norm.at(i));
            if (procCodes[i] >= 3) checkStripScale(param.gscale.at(i), proc.at(i));  // strips
        }
        checkDescriptorOptions(param, n, window);

        for (unsigned i = 0; i < n; ++i) {
            float eps = param.epsilon.at(i);
            const int p = procCodes[i];
            const int c = normCodes[i];
            const float s = param.gscale.at(i);
            procs.push_back(makePreprocessor(p, s, !param.fullcirc, proc.at(i)));
            // Differences of reach one, of the image smoothed by a kernel of the Gaussian's
            // radius when the processor smooths; one pixel to spare.
            const int smooth = static_cast<double>(s) >= 0.001
                                   ? static_cast<int>(ovra::numericutil::gaussRadius(s, 3))
                                   : 0;
            pixelReach = std::max(pixelReach, smooth + 2);
            if (p == 0 || p == 3) eps = std::sqrt(eps);
            norms.push_back(makeNormalizer(c, eps, param.maxvalue.at(i)));
            pohists.push_back(ovra::POHist<float>(param.cellsize.at(i), param.numcell.at(i),
                                                  param.descstride.at(i), param.orientbin.at(i),
                                                  param.wtscale.at(i), !param.fullcirc,
                                                  procs.back(), norms.back()));
        }
        if (verbose > 2)
            for (const ovra::POHist<float>& h : pohists) out << h;

        for (const ovra::POHist<float>& h : pohists)
            gridlist.push_back(ovra::DenseGrid<2>::get(window, h.extent(), h.stride()));

        windesc.reset(new WinDesc(window, pohists, gridlist, cachesize));
        if (verbose > 2) {
            windesc->print(out);
            out << std::endl;
        }
        winproc.reset(new ovra::WinProcessor<float>(windesc->length));
        if (verbose > 2) out << *winproc << std::endl;
    } catch (...) {
        release();
        throw;
    }
}

void DescPipeline::release() {
    winproc.reset();
    windesc.reset();
    gridlist.clear();
    pohists.clear();
    for (ovra::DescProcessor<float>* p : procs) delete p;
    procs.clear();
    for (ovra::DescNormalizer<float>* q : norms) delete q;
    norms.clear();
}

DescPipeline::~DescPipeline() {
    release();
}

void DescPipeline::preprocess(const ovra::ColorImage& image) {
    windesc->preprocess(image);
}
