%QUINTEL  Log of an unnormalised Gaussian density at every column of a matrix.
%   L = quintel(X, MU, IS, K)
%
%   L(n) = log(K) - 0.5 * (x - MU)' * IS * (x - MU) for every column x = X(:,n); IS is the
%   matrix of the quadratic form (usually the inverse covariance).
%
%   Inputs
%     X   D x N full real double matrix, one point per column.
%     MU  D x 1 full real double vector, the mean.
%     IS  D x D full real double matrix.
%     K   real double scalar.
%
%   Output
%     L   1 x N double row vector.
%
%   Errors (the failing input, or D, N and the extents of all four inputs, are first printed
%   on standard output)
%     '4 input arguments expected.'
%     '1 output argument expected.'
%     'Error as above'                         an input is not a full real 2-dimensional double.
%     'Input dimensions are not consistent.'   MU, IS or K has the wrong size.
%
%   Example
%     L = quintel([2 0], 0, 1, 1);       % [-2 0]
