%TOLVANE  Responses of a range of filters over a feature map, one thread per filter.
%   C = tolvane(A, B, START, END)
%
%   The same call and results as MIRSK: cross-correlates each filter B{k}, k = START..END,
%   with the map A at every position where the filter lies wholly inside it, summed over the
%   channels (not flipped), computing every filter on a POSIX thread of its own.
%
%   Inputs
%     A      H x W x F double array with 3 dimensions, the feature map (MATLAB and Octave
%            drop a trailing singleton dimension: a map of one channel is 2-dimensional and
%            refused, and so is a filter of one channel).
%     B      cell array of filters, each an h x w x F double array with h <= H and w <= W.
%     START  numeric scalar, 1-based index of the first filter (truncated).
%     END    numeric scalar, index of the last filter, START <= END <= numel(B).
%
%   Output
%     C      1 x (END-START+1) cell array; cell n holds the (H-h+1) x (W-w+1) double
%            response of filter START+n-1.
%
%   Errors
%     'Wrong number of inputs'                     not exactly four inputs.
%     'Wrong number of outputs'                    not exactly one output.
%     'Invalid input: A'                           A is not a 3-dimensional double array.
%     'Invalid input: B'                           B is not a cell array, or a filter of the
%                                                  range is unset, not a 3-dimensional double
%                                                  array or has another channel count.
%     'Invalid input: start/end'                   START < 1, END < START, END > numel(B) or NaN.
%     'Invalid input: B should be smaller than A'  a filter has more rows or columns than A.
%     'Error creating thread'                      a thread could not be started.
%
%   Example
%     A = rand(20, 30, 32);
%     C = tolvane(A, {rand(6, 6, 32)}, 1, 1);    % C{1} is 15 x 25
%
%   See also MIRSK.
