#ifndef RAVELO_PELMORA_RESULTS_H
#define RAVELO_PELMORA_RESULTS_H

// The detector's result chain (thresholding, score histogram, mean-shift fusion and the
// writers of detection lists, hard-example lists and images), built from the option variables.

#include <list>
#include <ostream>
#include <string>

namespace ovra {
class DetectInfo;
class ResultHolder;
}  // namespace ovra

class ResultChain {
public:
    // Builds the chain from the scan options: the threshold (or histogram and threshold)
    // processor with the hard-example list when `falsetxt` is set and `label` is not O, the
    // mean-shift processor unless `no_nonmax`, then on the last processor the marked image
    // (imageOut without alignin), the detection list `outfile` and the aligned image (imageOut
    // with alignin). A hard-example list that cannot be opened is reported on standard error and
    // left out; every other error (the detection list cannot be opened, ...) is thrown.
    ResultChain(bool imageOut, bool severalInputs, int verbose);
    // Deletes the chain; call finish() first to complete its files.
    ~ResultChain();
    ResultChain(const ResultChain&) = delete;
    ResultChain& operator=(const ResultChain&) = delete;

    // Whether image output can be written for `out` (ovra::MarkImage::verifyImageOut).
    static bool verifyImageOut(const std::string& out, bool severalInputs);

    void print(std::ostream& os) const;
    void clear();
    void operator()(const ovra::DetectInfo& d);
    void write(const std::string& image);
    // Completes every output of the run; throws the first failure.
    void finish();

private:
    ovra::ResultHolder* holder;
};

// The run-wide file check, before any output is opened: the model, the input argument (unless
// it is a directory) and the images `files` are inputs; the detection list, the tested
// locations, the score histogram, the hard-example list (unless `label` is O) and the image
// outputs (ovra::MarkImage::declareOutputs) are outputs. Throws ovra::Exception at "compute()"
// when an output is an input or another output (ovra::RunFiles::verify), and
// ovra::MarkImage::verifyOutputTarget's errors.
void verifyRunFiles(const std::list<std::string>& files);

#endif
