// MEX entry point of filter-bank convolution: C = mirsk(A, B, start, end) returns a 1 x n cell
// array with the responses of the filters B{start..end} over the map A.
// Built as is, the filters are applied one after the other with the direct loop; built with
// MIRSK_BLAS=1, the map and the filters are laid out for BLAS matrix-vector products and every
// filter runs on a thread of its own.

#include <vector>

#include "convargs.h"
#include "core/convolve.h"

#ifndef MIRSK_BLAS
#define MIRSK_BLAS 0
#endif

using namespace ovra::mex;

#if MIRSK_BLAS

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const ConvArgs a = checkConvArgs(nlhs, nrhs, prhs);

    // Every filter is checked and its response created before any thread starts.
    std::vector<const mxArray*> filters(a.count);
    std::vector<mxArray*> responses(a.count);
    std::vector<std::int64_t> hs(a.count), ws(a.count);
    bool blas = blasExtentsFit(a.H, a.F, 0);
    for (std::int64_t k = 0; k < a.count; ++k) {
        filters[k] = checkFilter(a, k, &hs[k], &ws[k]);
        responses[k] = createResponse(a, hs[k], ws[k]);
        blas = blas && blasExtentsFit(a.H, a.F, ws[k]);
    }

    // Extents beyond BLAS's integers take the direct loop on the same threads.
    MxBuffer<double> map(blas ? a.H * a.W * a.F : 0);
    if (blas) prepareMap(a.map, a.H, a.W, a.F, map.get());
    MxBuffer<ConvJob> jobs(a.count);
    MxBuffer<pthread_t> threads(a.count);
    std::vector<double*> prepared(a.count, nullptr);
    for (std::int64_t k = 0; k < a.count; ++k) {
        ConvJob& job = jobs.get()[k];
        job.H = a.H;
        job.W = a.W;
        job.F = a.F;
        job.h = hs[k];
        job.w = ws[k];
        job.response = mxGetPr(responses[k]);
        job.prepared = blas;
        if (blas) {
            prepared[k] = static_cast<double*>(mxCalloc(
                static_cast<mwSize>(hs[k] * ws[k] * a.F + 1), static_cast<mwSize>(sizeof(double))));
            prepareFilter(mxGetPr(filters[k]), hs[k], ws[k], a.F, prepared[k]);
            job.map = map.get();
            job.filter = prepared[k];
        } else {
            job.map = a.map;
            job.filter = mxGetPr(filters[k]);
        }
    }
    const bool ok = runConvJobs(jobs.get(), threads.get(), a.count);
    for (double* p : prepared) mxFree(p);
    if (!ok) mexErrMsgTxt("Error creating thread");

    plhs[0] = mxCreateCellMatrix(1, static_cast<mwSize>(a.count));
    for (std::int64_t k = 0; k < a.count; ++k)
        mxSetCell(plhs[0], static_cast<mwIndex>(k), responses[k]);
}

#else

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const ConvArgs a = checkConvArgs(nlhs, nrhs, prhs);
    plhs[0] = mxCreateCellMatrix(1, static_cast<mwSize>(a.count));
    for (std::int64_t k = 0; k < a.count; ++k) {
        std::int64_t h, w;
        const mxArray* B = checkFilter(a, k, &h, &w);
        mxArray* C = createResponse(a, h, w);
        convolveDirect(a.map, a.H, a.W, a.F, mxGetPr(B), h, w, mxGetPr(C));
        mxSetCell(plhs[0], static_cast<mwIndex>(k), C);
    }
}

#endif
