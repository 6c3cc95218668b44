// Output speed of trevane's text training formats: R records of D descriptor-like values
// (non-negative, mostly below 0.5, a tenth of them zero) written with SVM-light, GMean and
// EisenTabDel writers to a temporary file, and for comparison the same lines through a stream
// in std::scientific with 15 digits (the writers' former formatting).
//
//   textformat_bench [R [D]]          (default: 3000 records of 3780 values)
//
// Prints MB of output per second of each (best of three runs).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "fileformat.h"

namespace {

double best(const std::function<void()>& run) {
    double t = 1e30;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        t = std::min(t,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return t;
}

long fileSize(const std::string& name) {
    std::ifstream f(name, std::ios::binary | std::ios::ate);
    return static_cast<long>(f.tellg());
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int dim = argc > 2 ? std::atoi(argv[2]) : 3780;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<blitz::Array<float, 1>> rows;
    for (int r = 0; r < records; ++r) {
        blitz::Array<float, 1> v(dim);
        for (int k = 0; k < dim; ++k) v(k) = u(rng) < 0.1f ? 0.0f : 0.5f * u(rng) * u(rng);
        rows.push_back(v);
    }
    const std::string file = "/tmp/textformat_bench_" + std::to_string(getpid()) + ".txt";

    auto report = [&](const char* what, const std::function<void()>& run) {
        const double t = best(run);
        const long bytes = fileSize(file);
        std::printf("%-28s %8.1f MB in %7.3f s: %7.1f MB/s\n", what, bytes / 1e6, t,
                    bytes / 1e6 / t);
    };
    report("SVMLight", [&]() {
        SVMLightOutStream<float, int> s(file);
        for (int r = 0; r < records; ++r) s.write(rows[r], r % 2 ? -1 : 1);
        s.finish();
    });
    report("GMean", [&]() {
        GMeanOutStream<float, int> s(file);
        for (int r = 0; r < records; ++r) s.write(rows[r], 1);
        s.finish();
    });
    report("EisenTabDel", [&]() {
        EisenTabDelOutStream<float, int> s(file);
        for (int r = 0; r < records; ++r) s.write(rows[r], 1);
        s.finish();
    });
    report("SVMLight through a stream", [&]() {
        std::ofstream f(file);
        f.imbue(std::locale::classic());
        f << std::scientific << std::setprecision(15);
        for (int r = 0; r < records; ++r) {
            f << (r % 2 ? -1 : 1) << ' ';
            for (int k = 0; k < dim; ++k)
                f << (k + 1) << ':' << static_cast<double>(rows[r](k)) << ' ';
            f << '\n';
        }
    });
    std::remove(file.c_str());
    return 0;
}
