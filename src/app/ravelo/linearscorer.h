#ifndef RAVELO_LINEARSCORER_H
#define RAVELO_LINEARSCORER_H

// Linear SVM scores of detection windows taken straight from the window descriptor's block
// caches, without assembling the window vector.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <vector>

#include "descpipeline.h"
#include "ovra/imageio.h"

class LinearScorer {
public:
    typedef DescPipeline::WinDesc WinDesc;
    typedef blitz::TinyVector<int, 2> Pos;

    // w: the model's weights (at least windesc's feature length of them, contiguous or not);
    // b: its threshold. The window descriptor must outlive the scorer.
    LinearScorer(const blitz::Array<double, 1>& w, double b, WinDesc& windesc);

    // Preprocesses the image or pyramid level with the window descriptor and binds the scorer to
    // it: windows of that image can be scored (and described) afterwards.
    void preprocess(const ovra::ColorImage& image);

    // Binds the scorer to the image last given to WinDescriptor::preprocess; needed only when
    // the descriptor was given an image directly.
    void bind();

    // float(sum over i of x(i) * w(i) - b) for the window vector x at p, the sum taken in
    // double over eight interleaved partial sums (it may differ from the sequential sum in the
    // last bits; the float score rarely by one unit in the last place).
    float operator()(const Pos& p) const;

private:
    struct Part {
        const ovra::POHist<float>* pohist;
        WinDesc::CacheType* cache;
        const WinDesc::InfoType* info;
        std::vector<Pos> offsets;
        int blockLength;
        int weightOffset;
    };

    WinDesc& windesc;
    std::vector<double> weights;
    double bias;
    std::vector<Part> parts;
};

#endif
