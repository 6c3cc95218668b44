// The code of pelmora_results.h: the detector's result chain (thresholding, score histogram,
// mean-shift fusion and the writers of detection lists, hard-example lists and images), built from
// the option variables.

#include "pelmora_results.h"

#include <algorithm>
#include <iostream>

#include "ovra/aligninimage.h"
#include "ovra/exception.h"
#include "ovra/fileidentity.h"
#include "ovra/hard_ppresult.h"
#include "ovra/list_ppresult.h"
#include "ovra/markimage.h"
#include "ovra/ms_processresult.h"
#include "ovra/resultholder.h"
#include "pelmora_compute.h"
#include "threadcount.h"

namespace {

// The result chain of the run, built on `holder` from the options.
void build(ovra::ResultHolder& holder, bool imageOut, bool severalInputs, int verbose) {
    // flag is 0 only when label is 'P' and 1 for every other label; it is passed unchanged to
    // whichever threshold processor is built.
    const int flag = label == 'P' ? 0 : 1;
    const bool hardOut = !falsetxt.empty() && label != 'O';
    const blitz::TinyVector<int, 2> win = window;

    // Plain thresholding replaces the histogram when outhist is empty, and also for aligned image
    // output, because AlignInImage then takes outhist itself (see below).
    if (outhist.empty() || (imageOut && alignin))
        holder.push_back(new ovra::Th_ProcessResult(svmthreshold, flag));
    else
        holder.push_back(
            new ovra::Hist_ProcessResult(outhist, svmthreshold, flag, -20.0f, 40.0f, 0.01f));

    // Only an ovra::Exception from opening the hard-example list is caught; the run then goes on
    // without that list, and any other error propagates.
    if (hardOut) {
        try {
            holder.push2last(new ovra::Hard_PPResult(falsetxt));
            if (verbose >= 3)
                std::cout << "Detected false +/- will be written to " << falsetxt << std::endl;
        } catch (const ovra::Exception&) {
            std::cerr << "Unable to open file " << falsetxt
                      << " for writing false +/-. Disabling false out." << std::endl;
        }
    }

    // The detection list's tag is 1 for raw thresholded windows and 2 when the mean-shift fusion
    // is in the chain.
    int tag = 1;
    if (!no_nonmax) {
        // The holder takes the fusion processor; it is configured after push_back so that the
        // push2last writers below attach behind it.
        ovra::MS_ProcessResult* fusion = new ovra::MS_ProcessResult(
            win, svmthreshold, threshold, score2prob, nonmaxsigma, softmax);
        holder.push_back(fusion);
        fusion->setThreads(threadCount());
        if (verbose >= 1) fusion->setProgress(&std::cerr);
        tag = 2;
    }
    // The marked image is attached before the detection list, and the aligned image after it, on
    // the same last processor.
    if (imageOut && !alignin) holder.push2last(new ovra::MarkImage(outimage, severalInputs, false));
    holder.push2last(new ovra::List_PPResult(outfile, tag));
    if (imageOut && alignin)
        holder.push2last(new ovra::AlignInImage(outimage, severalInputs, alignmargin, win, outhist,
                                                -20.0f, 40.0f, 0.01f));
}

}  // namespace

// A constructor that throws never runs its destructor, so holder is deleted here before
// rethrowing.
ResultChain::ResultChain(bool imageOut, bool severalInputs, int verbose)
    : holder(new ovra::ResultHolder) {
    try {
        build(*holder, imageOut, severalInputs, verbose);
    } catch (...) {
        delete holder;
        throw;
    }
}

// Deletion does not call finish(); files left unfinished stay incomplete.
ResultChain::~ResultChain() {
    delete holder;
}

bool ResultChain::verifyImageOut(const std::string& out, bool severalInputs) {
    return ovra::MarkImage::verifyImageOut(out, severalInputs);
}

void ResultChain::print(std::ostream& os) const {
    holder->print(os);
}
void ResultChain::clear() {
    holder->clear();
}
void ResultChain::operator()(const ovra::DetectInfo& d) {
    (*holder)(d);
}
void ResultChain::write(const std::string& image) {
    holder->write(image);
}
void ResultChain::finish() {
    holder->finish();
}

void verifyRunFiles(const std::list<std::string>& files) {
    // severalInputs decides whether image outputs are named per input image.
    const bool severalInputs = files.size() > 1;
    ovra::RunFiles run;
    run.input(modelfile, "model");
    run.imageInputs(infile, files);
    run.output(outfile, "detection list");
    run.output(testlocs, "tested locations");
    run.output(outhist, "score histogram");
    if (label != 'O') run.output(falsetxt, "hard example list");
    ovra::MarkImage::declareOutputs(run, outimage, severalInputs, alignin, files);
    // What goes to standard output: "Tested N windows" and more from level 1 on, an end scale's
    // warning at any level, and the aligned crops' domains.
    run.printsOnStandardOutput(verbose >= 1 || endscale > 0.0f || (alignin && !outimage.empty()));
    // Runs after every input and output has been declared, so each output is compared against all
    // the others.
    run.verify("compute()");
    ovra::MarkImage::verifyOutputTarget(outimage, severalInputs);
}
