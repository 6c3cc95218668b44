%REDUCE  Halves a multi-plane image with a 5-tap smoothing filter.
%   B = reduce(A)
%
%   Filters both dimensions with the taps [1 4 6 4 1]/16 centred on every second input row
%   and column (the first and last output rows fold the missing outer taps into the centre).
%
%   Input
%     A  H x W x P double array with 3 dimensions (P >= 2: MATLAB and Octave drop a trailing
%        singleton dimension, so a single plane is 2-dimensional and refused); the output
%        must have at least 3 rows and 3 columns.
%
%   Output
%     B  round(H/2) x round(W/2) x P double array (odd extents 2k+1 give k+1). The variant
%        build reduce_halfdown rounds exact halves down (2k+1 gives k).
%
%   Errors
%     'Wrong number of inputs'   not exactly one input.
%     'Wrong number of outputs'  not exactly one output.
%     'Invalid input'            A is not a 3-dimensional double array, or the output would
%                                have fewer than 3 rows or columns.
%
%   Example
%     A = repmat((0:9)', [1 6 2]);
%     B = reduce(A);             % 5 x 3 x 2, every column 0.375 2 4 6 7.625
