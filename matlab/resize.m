%RESIZE  Area-weighted down-scaling of a multi-plane image.
%   B = resize(A, S)
%
%   Scales every plane of A by the factor S with box (area-weighted) resampling: each output
%   pixel is the mean of the input area it covers.
%
%   Inputs
%     A  H x W x P double array with 3 dimensions (P >= 2: MATLAB and Octave drop a trailing
%        singleton dimension, so a single plane is 2-dimensional and refused).
%     S  numeric scalar, the scaling factor, 0 < S <= 1.
%
%   Output
%     B  round(H*S) x round(W*S) x P double array (halves rounded away from zero); empty when
%        S makes an extent 0. S = 1 copies A.
%
%   Errors
%     'Wrong number of inputs'   not exactly two inputs.
%     'Wrong number of outputs'  not exactly one output.
%     'Invalid input'            A is not a 3-dimensional double array.
%     'Invalid scaling factor'   S <= 0, S > 1 or NaN.
%
%   This MEX file shadows Octave's built-in resize while its folder is on the path.
%
%   Example
%     A = cat(3, magic(4), ones(4));
%     B = resize(A, 0.5);        % 2 x 2 x 2, each value the mean of a 2 x 2 block
