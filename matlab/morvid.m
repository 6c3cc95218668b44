%MORVID  Squared Euclidean distances between the columns of two matrices.
%   D = morvid(X, Y)
%
%   D(i,j) = sum over r of (Y(r,j) - X(r,i))^2. Only the squared distances are returned.
%
%   Inputs
%     X  d x m full real double matrix, one point per column.
%     Y  d x n full real double matrix with the same number of rows.
%
%   Output
%     D  m x n double matrix.
%
%   Errors
%     'two input arguments expected.'
%     'one output arguments expected.'
%     'input 1 (X) must be a real double matrix'
%     'input 2 (Y) must be a real double matrix compatible with input 1 (X)'
%
%   Example
%     D = morvid([0; 0], [3 0; 4 0]);    % [25 0]
