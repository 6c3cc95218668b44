// MEX entry point of threaded filter-bank convolution: C = tolvane(A, B, start, end) returns a
// 1 x n cell array with the responses of the filters B{start..end} over the map A, each
// computed with the direct loop on a thread of its own.

#include <vector>

#include "convargs.h"
#include "core/convolve.h"

using namespace ovra::mex;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const ConvArgs a = checkConvArgs(nlhs, nrhs, prhs);

    // Every filter is checked and its response created before any thread starts.
    std::vector<mxArray*> responses(a.count);
    MxBuffer<ConvJob> jobs(a.count);
    MxBuffer<pthread_t> threads(a.count);
    for (std::int64_t k = 0; k < a.count; ++k) {
        std::int64_t h, w;
        const mxArray* B = checkFilter(a, k, &h, &w);
        responses[k] = createResponse(a, h, w);
        jobs.get()[k] =
            ConvJob{a.map, mxGetPr(B), mxGetPr(responses[k]), a.H, a.W, a.F, h, w, false};
    }
    if (!runConvJobs(jobs.get(), threads.get(), a.count)) mexErrMsgTxt("Error creating thread");

    plhs[0] = mxCreateCellMatrix(1, static_cast<mwSize>(a.count));
    for (std::int64_t k = 0; k < a.count; ++k)
        mxSetCell(plhs[0], static_cast<mwIndex>(k), responses[k]);
}
