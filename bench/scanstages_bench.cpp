// Speed of the per-pixel stages of the scan on the bundled photograph (640 x 480) over the
// pyramid of scale ratio 1.05 with the default 64 x 128 window (28 levels): the colour gradient
// pass of the default preprocessor (square-root remap, no smoothing, half circle), the
// bilinear rescaling that makes the levels, the block votes of the levels' block lattices and
// the linear window scores from the block maps (105 slots of 36 values per window).
// Each stage runs on every vector unit this machine
// offers (argument: 0 plain sequential loops, 1 SSE2, 2 AVX2, 3 AVX-512).
//
//   scanstages_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovra/blockmap.h"
#include "ovra/compactimage.h"
#include "ovra/cpudispatch.h"
#include "ovra/densegrid.h"
#include "ovra/descnormalizer.h"
#include "ovra/gradprocessor.h"
#include "ovra/imageio.h"
#include "ovra/lanekernels.h"
#include "ovra/rescale.h"

namespace {

const std::string kPhoto = std::string(OVRA_BENCH_DATA) + "/basketball1_640x480.png";

struct Pyramid {
    Pyramid() : pyramid(extent(), blitz::TinyVector<int, 2>(64, 128), 1.05f, 0.0f, 1.0f) {
        for (int l = 0; l < pyramid.levelCount; ++l)
            levels.push_back(ovra::rescale(photo, pyramid.sizes(l), ovra::FilterType::Bilinear));
    }
    blitz::TinyVector<int, 2> extent() {
        ovra::ImageIO::read(kPhoto, photo);
        return photo.extent();
    }
    ovra::ColorImage photo;
    ovra::ScalePyramid<2> pyramid;
    std::vector<ovra::ColorImage> levels;
};

const Pyramid& pyramid() {
    static const Pyramid p;
    return p;
}

// Skips the run when the unit is missing; otherwise limits the kernels to it (0: the plain
// sequential loops).
bool useLevel(benchmark::State& state) {
    const auto level = static_cast<ovra::simd::Level>(state.range(0));
    if (level > ovra::simd::supported()) {
        state.SkipWithError("vector unit not available");
        return false;
    }
    ovra::simd::setLimit(level);
    state.SetLabel(level == ovra::simd::Level::Scalar ? "sequential" : ovra::simd::name(level));
    return true;
}

void BM_GradientPass(benchmark::State& state) {
    const Pyramid& p = pyramid();
    if (!useLevel(state)) return;
    for (auto _ : state)
        for (const ovra::ColorImage& level : p.levels) {
            ovra::DescProcessor<float>::InfoType info =
                ovra::detail::colourGradientInfo(level, true, true);
            benchmark::DoNotOptimize(info.magnitude.dataFirst());
        }
    ovra::simd::setLimit(ovra::simd::Level::AVX512);
}
BENCHMARK(BM_GradientPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RescaleLevels(benchmark::State& state) {
    const Pyramid& p = pyramid();
    if (!useLevel(state)) return;
    for (auto _ : state)
        for (int l = 0; l < p.pyramid.levelCount; ++l) {
            const ovra::ColorImage level =
                ovra::rescale(p.photo, p.pyramid.sizes(l), ovra::FilterType::Bilinear);
            benchmark::DoNotOptimize(level.dataFirst());
        }
    ovra::simd::setLimit(ovra::simd::Level::AVX512);
}
BENCHMARK(BM_RescaleLevels)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The levels as the scan makes them: into one kept buffer, from the photograph's floats
// (second argument 0) or from its byte copy (1), per vector unit (first argument, as above).
void BM_RescaleLevelsKept(benchmark::State& state) {
    const Pyramid& p = pyramid();
    if (!useLevel(state)) return;
    const ovra::CompactImage compact(p.photo);
    const ovra::CompactImage* source = state.range(1) == 1 ? &compact : nullptr;
    state.SetLabel(std::string(ovra::simd::name(ovra::simd::active())) +
                   (state.range(1) == 1 ? " bytes" : " floats"));
    ovra::RescaleBuffer buffer;
    for (auto _ : state)
        for (int l = 0; l < p.pyramid.levelCount; ++l) {
            const ovra::ColorImage level = ovra::rescale(p.photo, source, p.pyramid.sizes(l),
                                                         ovra::FilterType::Bilinear, buffer);
            benchmark::DoNotOptimize(level.dataFirst());
        }
    ovra::simd::setLimit(ovra::simd::Level::AVX512);
}
BENCHMARK(BM_RescaleLevelsKept)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Making the byte copy of the photograph.
void BM_CompactCopy(benchmark::State& state) {
    const Pyramid& p = pyramid();
    for (auto _ : state) {
        const ovra::CompactImage compact(p.photo);
        benchmark::DoNotOptimize(compact.data());
    }
}
BENCHMARK(BM_CompactCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The block votes of every level: each level's lattice of 16 x 16 blocks (2 x 2 cells of 8 x 8
// pixels, 9 bins of the half circle, Gaussian weights, L1-sqrt normalisation) at a step of 8,
// every block column computed once as the scan does.
void BM_BlockVotes(benchmark::State& state) {
    const Pyramid& p = pyramid();
    typedef blitz::TinyVector<int, 2> Pos;
    const ovra::L1SqrtNormalizer<float> norm(8.0f);
    const ovra::POHist<float> hist(Pos(8, 8), Pos(2, 2), Pos(8, 8), 9, 2.0f, true, nullptr, &norm);
    std::vector<ovra::DescProcessor<float>::InfoType> infos;
    for (const ovra::ColorImage& level : p.levels)
        infos.push_back(ovra::detail::colourGradientInfo(level, true, true));
    if (!useLevel(state)) return;
    ovra::BlockMap map(hist);
    for (auto _ : state)
        for (const ovra::DescProcessor<float>::InfoType& info : infos) {
            const int columns = (info.extent[0] - 16) / 8 + 1, rows = (info.extent[1] - 16) / 8 + 1;
            map.setLevel(info, 0, 8, columns, 0, 8, rows, 1, (rows + 15) / 16 * 16, 7);
            for (int kx = 0; kx < columns; ++kx) benchmark::DoNotOptimize(map.column(kx));
        }
    ovra::simd::setLimit(ovra::simd::Level::AVX512);
}
BENCHMARK(BM_BlockVotes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The window scores of every level as the scan computes them: per window column, the 7 x 15
// block slots of 36 values from a ring of the 7 block columns it spans (block map layout: value
// i of block row r at i * stride + r, stride = window rows rounded up to 4, plus 14), added
// into the column's window scores.
void BM_WindowScores(benchmark::State& state) {
    const Pyramid& p = pyramid();
    if (!useLevel(state)) return;
    const int length = 36, slotsX = 7, slotsY = 15;
    std::vector<float> weights(static_cast<std::size_t>(slotsX) * slotsY * length);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float>(static_cast<int>(i * 7919 % 201) - 100) / 1000.0f;
    std::vector<float> ring;
    std::vector<double> acc;
    std::vector<const float*> slots;
    const ovra::lanes::Kernels& kern = ovra::lanes::kernels();
    for (auto _ : state)
        for (const ovra::ColorImage& level : p.levels) {
            const int windowColumns = (level.extent(0) - 64) / 8 + 1;
            const int lanes = ((level.extent(1) - 128) / 8 + 1 + 3) / 4 * 4;
            const long stride = lanes + slotsY - 1;
            ring.assign(static_cast<std::size_t>(slotsX) * length * stride, 0.5f);
            acc.assign(static_cast<std::size_t>(windowColumns) * lanes, 0.0);
            for (int ix = 0; ix < windowColumns; ++ix) {
                slots.clear();
                for (int jx = 0; jx < slotsX; ++jx)
                    for (int jy = 0; jy < slotsY; ++jy)
                        slots.push_back(ring.data() + (ix + jx) % slotsX * length * stride + jy);
                kern.slotScores(slots.data(), weights.data(), slotsX * slotsY, length, stride,
                                lanes, acc.data() + static_cast<std::size_t>(ix) * lanes);
            }
            benchmark::DoNotOptimize(acc.data());
        }
    ovra::simd::setLimit(ovra::simd::Level::AVX512);
}
BENCHMARK(BM_WindowScores)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
