// Speed of the detector's scan on a real photograph: the default detector geometry (64 x 128
// window, 8 x 8 cells, 2 x 2 cells per block, 9 bins) at scale ratio 1.05, scored by a linear
// model, exactly as `pelmora` runs it (compute() on parsed options).
//
//   pelmora_bench [benchmark options]            runs the benchmarks
//   pelmora_bench --write-upscaled OUT.png       writes the photograph at 1280 x 960
//   pelmora_bench --write-model OUT.bin          writes the random linear model of 3780 values
// (the last two for bench/run_pelmora.sh, which times the program and reports peak memory).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commonfast.h"
#include "descpipeline.h"
#include "linearscorer.h"
#include "ovra/densegrid.h"
#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "pelmora_Tarvo.h"
#include "pelmora_compute.h"

namespace {

const std::string kPhoto = std::string(OVRA_BENCH_DATA) + "/basketball1_640x480.png";

template <class T>
void put(std::ofstream& os, T v) {
    os.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// A binary linear model of n features with random weights, written to file (a temporary file
// when empty); returns the file name.
std::string writeModel(int n, std::string file = std::string()) {
    if (file.empty()) file = "/tmp/pelmora_bench_model_" + std::to_string(getpid()) + ".bin";
    std::ofstream os(file, std::ios::binary);
    os.write("V6.01\0\0\0\0\0", 10);
    put<int32_t>(os, 201);
    put<int32_t>(os, 0);
    put<int32_t>(os, 0);
    for (int i = 0; i < 3; ++i) put<double>(os, 0.0);
    put<int32_t>(os, 0);
    put<int32_t>(os, n);
    put<int32_t>(os, 0);
    put<int32_t>(os, 1);
    put<double>(os, 3.0);  // few windows above the threshold, as with a trained model
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uni(-0.1, 0.1);
    for (int i = 0; i <= n; ++i) put<double>(os, uni(rng));
    put<int32_t>(os, 0);
    put<double>(os, 0.0);
    put<double>(os, 0.0);
    return file;
}

// Parses a pelmora command line into the option variables.
void parseOptions(std::vector<std::string> args) {
    ovra::Cmdline cmdline(false, std::string(), false);
    readPOHistParam(cmdline, descParam);
    readImageSliderOption(cmdline);
    readCommonMainOption(cmdline);
    std::vector<const char*> argv{"pelmora"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (cmdline.parse(static_cast<int>(argv.size()), argv.data()) != 0) std::abort();
    normalizeImageExt(imageext);
}

// The whole program run (model reading, pipeline, pyramid, scan, mean shift, detection list).
void BM_PelmoraPhotograph(benchmark::State& state) {
    const std::string model = writeModel(3780);
    parseOptions({"--scaleratio", "1.05", model, kPhoto, "/dev/null"});
    for (auto _ : state) compute();
    state.counters["windows/s"] =
        benchmark::Counter(25132.0 * state.iterations(), benchmark::Counter::kIsRate);
    std::remove(model.c_str());
}
BENCHMARK(BM_PelmoraPhotograph)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of one scan: resampling the levels, preprocessing them (gradients, orientations),
// and preprocessing plus describing and scoring every window.
enum Stage { kRescale, kPreprocess, kScore };

void BM_ScanStage(benchmark::State& state) {
    const Stage stage = static_cast<Stage>(state.range(0));
    const std::string model = writeModel(3780);
    parseOptions({"--scaleratio", "1.05", model, kPhoto, "/dev/null"});
    DescPipeline pipe(descParam, proc, norm, window, cachesize, 0, std::cout);
    DescPipeline::WinDesc& windesc = pipe.windowDescriptor();
    windesc.setWindowStride(stride);
    const Pelmora classifier(model, 0);
    LinearScorer scorer(classifier.weights(), classifier.bias(), windesc);
    ovra::ColorImage photo;
    ovra::ImageIO::read(kPhoto, photo);
    ovra::ScalePyramid<2> pyramid(photo.extent(), window, 1.05f, 0.0f, 1.0f);
    std::vector<ovra::ColorImage> levels;
    for (int l = 0; l < pyramid.levelCount; ++l)
        levels.push_back(ovra::rescale(photo, pyramid.sizes(l), ovra::FilterType::Bilinear));
    long windows = 0;
    std::vector<blitz::TinyVector<int, 2>> positions;
    std::vector<float> scores;
    for (auto _ : state) {
        for (int l = 0; l < pyramid.levelCount; ++l) {
            if (stage == kRescale) {
                benchmark::DoNotOptimize(
                    ovra::rescale(photo, pyramid.sizes(l), ovra::FilterType::Bilinear));
                continue;
            }
            pipe.preprocess(levels[l]);
            if (stage == kPreprocess) continue;
            ovra::ImageSlider<2> slider(levels[l].extent(), window, stride);
            positions.clear();
            for (auto it = slider.begin(); it.validFlag; ++it) positions.push_back(*it);
            scores.resize(positions.size());
            scorer(positions.data(), static_cast<int>(positions.size()), scores.data());
            benchmark::DoNotOptimize(scores.data());
            windows += static_cast<long>(positions.size());
        }
    }
    if (stage == kScore)
        state.counters["windows/s"] =
            benchmark::Counter(static_cast<double>(windows), benchmark::Counter::kIsRate);
    std::remove(model.c_str());
}
BENCHMARK(BM_ScanStage)
    ->Arg(kRescale)
    ->Arg(kPreprocess)
    ->Arg(kScore)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-upscaled") == 0) {
        ovra::ColorImage photo;
        ovra::ImageIO::read(kPhoto, photo);
        const ovra::ColorImage big =
            ovra::rescale(photo, blitz::TinyVector<int, 2>(1280, 960), ovra::FilterType::Bilinear);
        ovra::IntColorImage out(big.extent());
        for (int x = 0; x < big.extent(0); ++x)
            for (int y = 0; y < big.extent(1); ++y)
                for (int c = 0; c < 3; ++c) out(x, y)[c] = static_cast<int>(big(x, y)[c] + 0.5f);
        ovra::ImageIO::write(argv[2], out);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-model") == 0) {
        writeModel(3780, argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
