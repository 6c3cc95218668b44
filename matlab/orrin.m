%ORRIN  Generalised distance transform of a score map under a quadratic cost.
%   [M, IX, IY] = orrin(SCORE, AX, BX, AY, BY)
%   [M, IX, IY] = orrin(SCORE, AX, BX, AY, BY, OFFX, OFFY, LENX, LENY, STEP)
%
%   Five inputs: for every position (y, x) of the map, the minimum over all sources (sy, sx)
%   of SCORE(sy,sx) + AX*dx^2 + BX*dx + AY*dy^2 + BY*dy with dx = x-sx and dy = y-sy,
%   computed separably (columns, then rows); among equal costs the lowest source wins.
%   Ten inputs: the same call, computation and result as CALVET (a sub-grid of positions and
%   the opposite sign convention of the coefficients).
%
%   Inputs
%     SCORE           R x Q full double matrix.
%     AX, BX, AY, BY  numeric scalars, the quadratic and linear cost coefficients per direction.
%     OFFX .. STEP    (ten-input form) see CALVET.
%
%   Outputs
%     M       R x Q double matrix of the minima (ten-input form: LENY x LENX).
%     IX, IY  int32 matrices of the same size: 1-based column and row of the source chosen.
%
%   Errors
%     'Wrong number of inputs'   neither five nor ten inputs.
%     'Wrong number of outputs'  not exactly three outputs.
%     'Invalid input'            SCORE is not a full double or too large for int32 positions;
%                                in the ten-input form also the cases listed by CALVET.
%
%   Example
%     S = [3 1 4; 1 5 9];
%     [M, IX, IY] = orrin(S, 0, 0, 0, 0);    % every M is 1, at row 2, column 1
%
%   See also CALVET.
