%CALVET  Distance transform of a score map evaluated on a regular sub-grid.
%   [M, IX, IY] = calvet(SCORE, AX, BX, AY, BY, OFFX, OFFY, LENX, LENY, STEP)
%
%   For output element (i, j) at source position y = OFFY + (i-1)*STEP and
%   x = OFFX + (j-1)*STEP (1-based), the minimum over all sources (sy, sx) of
%   SCORE(sy,sx) - AX*dx^2 - BX*dx - AY*dy^2 - BY*dy with dx = x-sx and dy = y-sy, computed
%   separably with the lower envelope of parabolas (the minimum for negative AX and AY; a
%   zero curvature takes the exact minimum). Grid positions outside the map are allowed.
%
%   Inputs
%     SCORE           R x Q full double matrix.
%     AX, BX, AY, BY  numeric scalars, the cost coefficients (negated in the cost, as above).
%     OFFX, OFFY      numeric scalars, 1-based column and row of the first grid position.
%     LENX, LENY      numeric scalars, grid columns and rows (below 1: empty outputs).
%     STEP            numeric scalar, grid spacing in both directions.
%     OFFX .. STEP are truncated to integers.
%
%   Outputs
%     M       LENY x LENX double matrix of the minima.
%     IX, IY  LENY x LENX int32 matrices: 1-based column (1..Q) and row (1..R) of the chosen
%             source.
%
%   Errors
%     'Wrong number of inputs'   not exactly ten inputs.
%     'Wrong number of outputs'  not exactly three outputs.
%     'Invalid input'            SCORE is not a full double; OFFX .. STEP not finite or beyond
%                                int32; an empty SCORE with a non-empty grid; a map too large
%                                for int32 positions; LENX, LENY so large that M, or the
%                                LENY x Q values of the column pass beyond the map's R rows,
%                                would take more than 1 GiB.
%
%   Example
%     S = rand(10, 12);
%     [M, IX, IY] = calvet(S, -0.1, 0, -0.1, 0, 1, 1, 6, 5, 2);   % 5 x 6 outputs
%
%   See also ORRIN.
