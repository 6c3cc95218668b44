#ifndef OVRA_HISTPROCESSOR_H
#define OVRA_HISTPROCESSOR_H

// Histograms of values and arrays written as text.

#include <blitz/array.h>

#include <cmath>
#include <fstream>
#include <string>

#include "ovra/exception.h"

namespace ovra {

// Writes every element of a in storage order as a decimal number followed by a newline, into
// file (truncated when it exists; left empty for an array without elements). No header line. Throws
// ovra::Exception at "writeArray<T,N>" with "Unable to open file: " + file when the file cannot be
// opened, and with "Unable to write file: " + file when not every line reached the file (disk full
// and the like).
template <typename T, int N>
void writeArray(const std::string& file, const blitz::Array<T, N>& a) {
    std::ofstream out(file.c_str(), std::ios::out | std::ios::trunc);
    if (!out) throw Exception("writeArray<T,N>", "Unable to open file: " + file);
    // The array library's iterators of an array without elements step from a null pointer.
    if (a.size() != 0)
        for (typename blitz::Array<T, N>::const_iterator it = a.begin(); it != a.end(); ++it)
            out << *it << '\n';
    out.close();
    if (out.fail()) throw Exception("writeArray<T,N>", "Unable to write file: " + file);
}

// Fixed-width bins over [lower, lower + extent): the bin layout and the counts.
template <typename CountT, typename ValueT>
class DiscreteHistogram {
public:
    using value_type = ValueT;
    using count_type = CountT;

    // bins = ceil(extent / bandwidth), the quotient in ValueT precision; all counts 0.
    // Throws ovra::Exception at "DiscreteHistogram::constructor()" unless lower is finite,
    // extent and bandwidth are positive and finite and the bin count is 1 to 2^24 (a quotient
    // that underflows to 0 would leave no bin to count in).
    DiscreteHistogram(ValueT lower, ValueT extent, ValueT bandwidth)
        : lower(lower), extent(extent), bandwidth(bandwidth), bins(0) {
        const ValueT q = extent / bandwidth;
        if (!(extent > 0) || !(bandwidth > 0) || !std::isfinite(lower) || !std::isfinite(extent) ||
            !std::isfinite(bandwidth) || !(q > 0) || !(q <= (1 << 24)))
            throw Exception("DiscreteHistogram::constructor()",
                            "Histogram range and bin width must be positive and give 1 to "
                            "16777216 bins");
        bins = static_cast<int>(std::ceil(q));
        counts.resize(bins);
        counts = 0;
    }

    ValueT lowerEnd() const { return lower; }
    ValueT range() const { return extent; }
    ValueT binWidth() const { return bandwidth; }
    int binCount() const { return bins; }
    const blitz::Array<CountT, 1>& getCounts() const { return counts; }

protected:
    ValueT lower;
    ValueT extent;
    ValueT bandwidth;
    int bins;
    blitz::Array<CountT, 1> counts;
};

// A discrete histogram that maps values to bins through its centre.
template <class Base>
class CentredHistogram : public Base {
public:
    using Value = typename Base::value_type;

    CentredHistogram(Value lower, Value extent, Value bandwidth)
        : Base(lower, extent, bandwidth),
          centre(static_cast<Value>(static_cast<double>(lower) + extent / 2.0)),
          halfBins(static_cast<Value>(this->bins) / 2) {}

    // Bin of v: (v - centre) / bandwidth + half bin count in Value precision, truncated toward
    // zero. The caller clamps v to the histogram's range; an index that rounding would put
    // outside the bins is pinned to the nearest end.
    int index(Value v) const {
        const Value f = (v - centre) / this->bandwidth + halfBins;
        if (!(f >= 0)) return 0;
        if (f >= static_cast<Value>(this->bins)) return this->bins - 1;
        const int i = static_cast<int>(f);
        return i < this->bins ? i : this->bins - 1;
    }
    // Adds 1 to the bin of v (see index()).
    void add(Value v) { ++this->counts(index(v)); }

private:
    Value centre;
    Value halfBins;
};

// Counts scores in fixed-width bins over a whole run and writes the counts to a text file, one
// line per bin. Active only when it was given a file name.
class HistProcessor {
public:
    using Hist = CentredHistogram<DiscreteHistogram<long, float>>;

    // file: where saveCounts() writes (empty: count nothing, write nothing); lo, range, width:
    // bins of `width` from lo, ceil(range / width) of them. Throws as DiscreteHistogram.
    HistProcessor(const std::string& file, float lo, float range, float width);
    // Releases only; the counts are written by saveCounts().
    virtual ~HistProcessor();

    // Counts v when active: below the range, or NaN, into the first bin, above it into the bin
    // of the highest in-range value lo + range - width.
    virtual void operator()(float v);
    // "Histogram Processor".
    virtual std::string toString();

    // When active and not saved yet, writes the counts with writeArray (throws as writeArray);
    // later calls do nothing.
    void saveCounts();

    bool enabled() const { return active; }
    const Hist& histogram() const { return hist; }

private:
    std::string fileName;
    bool active;
    float clampLow;
    float clampHigh;
    Hist hist;
    bool saved = false;
};

}  // namespace ovra

#endif
