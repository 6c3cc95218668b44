// The code of ovra/histprocessor.h: histograms of values and arrays written as text.

#include "ovra/histprocessor.h"

#include <cmath>

namespace ovra {

// An empty name leaves the processor inactive. clampHigh starts the last bin: lo 0, range 10,
// width 1 gives 9.
HistProcessor::HistProcessor(const std::string& file, float lo, float range, float width)
    : fileName(file),
      active(!file.empty()),
      clampLow(lo),
      clampHigh(lo + range - width),
      hist(lo, range, width) {}

HistProcessor::~HistProcessor() = default;

void HistProcessor::operator()(float v) {
    if (!active) return;
    // NaN and low values go to the first bin, high values to the last.
    if (v < clampLow || std::isnan(v)) v = clampLow;
    if (clampHigh < v) v = clampHigh;
    hist.add(v);
}

std::string HistProcessor::toString() {
    return "Histogram Processor";
}

void HistProcessor::saveCounts() {
    if (!active || saved) return;
    // Set before writing, so counts are written at most once.
    saved = true;
    writeArray(fileName, hist.getCounts());
}

}  // namespace ovra
