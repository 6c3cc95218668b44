%FEATURES  Cell feature map of a colour image (gradient-orientation histograms).
%   F = features(IM, SBIN)
%
%   Divides the image into cells of SBIN x SBIN pixels and describes every cell by 18
%   contrast-sensitive and 9 contrast-insensitive orientation channels and 4 gradient-energy
%   (texture) channels, each normalised against the four 2 x 2 blocks of cells around it.
%
%   Inputs
%     IM    H x W x 3 double array, the colour image (any value range; the channel with the
%           strongest gradient is used at each pixel).
%     SBIN  numeric scalar, the cell size in pixels; truncated to an integer, at least 1.
%
%   Output
%     F     Cr-2 x Cc-2 x 32 double array, Cr = round(H/SBIN) and Cc = round(W/SBIN) with
%           halves rounded away from zero; the ring of border cells is dropped. Channels 1-18
%           contrast-sensitive, 19-27 contrast-insensitive, 28-31 texture, 32 always zero.
%           An image too small for one inner cell gives an empty map (a zero extent, still 32
%           channels). The variant build features31 returns 31 channels and rounds exact
%           halves of the cell counts down.
%
%   Errors
%     'Wrong number of inputs'   not exactly two inputs.
%     'Wrong number of outputs'  not exactly one output.
%     'Invalid input'            IM is not a 3-dimensional double array with 3 planes.
%     'Invalid cell size'        SBIN below 1 or NaN.
%
%   Example
%     im = rand(64, 48, 3) * 255;
%     F = features(im, 8);       % 6 x 4 x 32
