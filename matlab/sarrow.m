%SARROW  Tri-linear interpolation of a per-bin table at pixel colours.
%   V = sarrow(IMAGE, Q, TABLE)
%
%   The reverse of BRANNOCK: with the same quantisation of RGB space, every pixel takes the
%   sum over the (up to) 8 bins around its colour of the tri-linear weight times the bin's
%   row of TABLE. Colours are clamped to 0..255; a pixel with a NaN colour gets 0.
%
%   Inputs
%     IMAGE  N x 3 full double matrix, one RGB pixel (0..255) per row.
%     Q      1 x 3 full double matrix or scalar: bins per channel (truncated, at least 1).
%     TABLE  B x K full double matrix, B = Q(1)*Q(2)*Q(3), one row per bin in BRANNOCK's order
%            (for example class posteriors).
%
%   Output
%     V      N x K double matrix.
%
%   Errors
%     '3 input arguments required - image, quantization, posterior'
%     'Too many output arguments.'
%     'Image must be of type double.'
%     'Incorrect image no real part or imaginary part present'
%     'Image second dimension != 3 - only 3 channel images supported'
%     'quantiz must be of type double.', 'Incorrect quantization matrix'
%     'quantization matrix must be 1x3 matrix or scalar'
%     'quantization values must be at least 1'   (also NaN or beyond int32)
%     'posterior must be of type double.', 'Incorrect posterior matrix'
%     'Number of rows in posterior must match product of quantization '
%     'Not enough memory to allocate histogram matrix'
%
%   Example
%     c = (0:3)' * 63.75 + 31.875;     % the 4 bin centres per channel
%     [r, g, b] = ndgrid(c, c, c);
%     V = sarrow([100 50 200], 4, [r(:) g(:) b(:)]);   % [100 50 200]
%
%   See also BRANNOCK.
