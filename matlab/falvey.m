%FALVEY  Intersection over union of every pair of boxes of two sets.
%   R = falvey(X, Y)
%
%   R(i,j) = area(Xi and Yj) / (area(Xi) + area(Yj) - area(Xi and Yj)) for the boxes in the
%   columns of X and Y. Coordinates are continuous: a box (x1, y1, x2, y2) has area
%   (x2-x1)*(y2-y1). Two boxes of zero area that do not overlap give NaN (0/0).
%
%   Inputs
%     X  d x m full real double matrix, one box (x1, y1, x2, y2) per column in rows 1-4 (d >= 4;
%        further rows are ignored).
%     Y  d x n full real double matrix with the same number of rows.
%
%   Output
%     R  m x n double matrix.
%
%   Errors
%     'two input arguments expected.'
%     'one output arguments expected.'
%     'input 1 (X) must be a real double matrix'
%     'input 2 (Y) must be a real double matrix compatible with input 1 (X)'
%     'input 1 (X) must have at least 4 rows (x1, y1, x2, y2)'
%
%   Example
%     R = falvey([0; 0; 10; 10], [0 5 20; 0 0 20; 10 15 30; 10 10 30]);   % [1 1/3 0]
