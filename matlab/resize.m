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
%   Octave's own resize
%     Octave has a built-in resize (array resizing) of the same name. While this kernel's
%     folder is on the path, addpath warns "function .../resize.m shadows a built-in
%     function" and every call of resize reaches this kernel, also the calls inside Octave's
%     own functions (repmat of a scalar with a zero extent, for one). To keep both usable:
%       builtin('resize', X, m, n)  calls Octave's own resize while the kernel is on the path;
%       addpath(folder) before the kernel is needed and rmpath(folder) after it puts Octave's
%       own back for everything else.
%     warning('off', 'Octave:shadowed-function') before addpath silences the warning.
%
%   Example
%     A = cat(3, magic(4), ones(4));
%     B = resize(A, 0.5);        % 2 x 2 x 2, each value the mean of a 2 x 2 block
