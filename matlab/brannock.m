%BRANNOCK  Tri-linear colour histograms of a list of RGB pixels.
%   [H, CENTRES] = brannock(IMAGE, Q)
%   [H, CENTRES] = brannock(IMAGE, Q, WEIGHTS)
%
%   Quantises RGB space into Q(1) x Q(2) x Q(3) bins of width 255/Q(c) and lets every pixel
%   vote into the (up to) 8 bins around its colour with tri-linear weights. Colours are
%   clamped to 0..255; a pixel with a NaN colour casts no vote.
%
%   Inputs
%     IMAGE    N x 3 full double matrix, one RGB pixel (0..255) per row.
%     Q        1 x 3 full double matrix or scalar: bins per channel (truncated, at least 1).
%     WEIGHTS  (optional) N x K full double matrix, one weight column per histogram; without it
%              every pixel has weight 1 and K = 1.
%
%   Outputs
%     H        B x K double matrix, B = Q(1)*Q(2)*Q(3); bin (i1,i2,i3) (0-based) is row
%              1 + i1 + Q(1)*(i2 + Q(2)*i3).
%     CENTRES  (optional) B x 3 double matrix, the bin centres in the same row order.
%
%   Errors
%     '2[3] input arguments required - image, quantization, [weights]'
%     'Too many output arguments.'
%     'Image must be of type double.', 'Incorrect image no real part present'
%     'Image second dimension != 3 - only 3 channel images supported'
%     'quantiz must be of type double.', 'Incorrect quantization matrix'
%     'quantization matrix must be 1x3 matrix or scalar'
%     'quantization values must be at least 1'   (also NaN or beyond int32)
%     'weights must be of type double.', 'Incorrect weights matrix'
%     'Incorrect size of weights matrix - number of entries in each weight channel must match
%      number of pixels in the image'
%     'Not enough memory to allocate histogram matrix'
%
%   Example
%     px = [0 0 0; 255 128 64; 15.9375 15.9375 15.9375];
%     [H, C] = brannock(px, 8);  % H is 512 x 1, C is 512 x 3
%
%   See also SARROW.
