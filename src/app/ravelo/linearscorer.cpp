#include "linearscorer.h"

#include "ovra/exception.h"

LinearScorer::LinearScorer(const blitz::Array<double, 1>& w, double b, WinDesc& wd)
    : windesc(wd), bias(b) {
    if (static_cast<long>(w.numElements()) < static_cast<long>(wd.length))
        throw ovra::Exception("LinearScorer", "Fewer weights than window feature values");
    weights.resize(wd.length);
    for (int i = 0; i < wd.length; ++i) weights[i] = w(w.lbound(0) + i);

    auto g = wd.grids->begin();
    auto c = wd.caches.begin();
    int offset = 0;
    for (auto h = wd.pohists->begin(); h != wd.pohists->end(); ++h, ++g, ++c) {
        Part part;
        part.pohist = &*h;
        part.cache = &*c;
        part.info = nullptr;
        part.offsets.assign(g->begin(), g->end());  // storage order, second index fastest
        part.blockLength = h->length;
        part.weightOffset = offset;
        offset += static_cast<int>(part.offsets.size()) * h->length;
        parts.push_back(part);
    }
}

void LinearScorer::preprocess(const ovra::ColorImage& image) {
    windesc.preprocess(image);
    bind();
}

void LinearScorer::bind() {
    if (windesc.infos.size() != parts.size())
        throw ovra::Exception("LinearScorer::bind()", "No image has been preprocessed");
    auto info = windesc.infos.begin();
    for (Part& part : parts) part.info = &*info++;
}

float LinearScorer::operator()(const Pos& p) const {
    // Eight partial sums, element i going to sum i % 8 of its block's run: independent
    // chains that the compiler turns into vector operations without reassociating anything.
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (const Part& part : parts) {
        if (part.info == nullptr)
            throw ovra::Exception("LinearScorer", "No image has been preprocessed");
        WinDesc::DescOp op{part.pohist, part.info};
        const double* w = weights.data() + part.weightOffset;
        const int n = part.blockLength;
        const int n8 = n - n % 8;
        for (const Pos& g : part.offsets) {
            const float* v = part.cache->lookup(Pos(p[0] + g[0], p[1] + g[1]), op);
            int i = 0;
            for (; i < n8; i += 8) {
                for (int k = 0; k < 8; ++k) s[k] += static_cast<double>(v[i + k]) * w[i + k];
            }
            for (; i < n; ++i) s[i - n8] += static_cast<double>(v[i]) * w[i];
            w += n;
        }
    }
    const double sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    return static_cast<float>(sum - bias);
}
