function mex_distance_test()
  % Distance transforms: orrin in its 5- and 10-input forms and calvet, against brute-force
  % minima, with their messages and refused arguments.
  mex_use('orrin', 'orrin');
  mex_use_second('calvet');
  rand('seed', 5);
  s = rand(6, 5);
  mex_expect_error(3, 'Wrong number of inputs', @orrin, s, 1, 0, 1);
  mex_expect_error(3, 'Wrong number of inputs', @orrin, s, 1, 0, 1, 0, 1, 1, 2, 2);
  mex_expect_error(1, 'Wrong number of outputs', @orrin, s, 1, 0, 1, 0);
  mex_expect_error(0, 'Wrong number of outputs', @orrin, s, -1, 0, -1, 0, 1, 1, 2, 2, 1);
  mex_expect_error(3, 'Invalid input', @orrin, single(s), 1, 0, 1, 0);
  mex_expect_error(3, 'Invalid input', @orrin, int32(s), -1, 0, -1, 0, 1, 1, 2, 2, 1);
  mex_expect_error(3, 'Wrong number of inputs', @calvet, s, -1, 0, -1, 0);
  mex_expect_error(2, 'Wrong number of outputs', @calvet, s, -1, 0, -1, 0, 1, 1, 2, 2, 1);
  mex_expect_error(3, 'Invalid input', @calvet, single(s), -1, 0, -1, 0, 1, 1, 2, 2, 1);
  % A sparse map's data holds only its non-zeros.
  mex_expect_error(3, 'Invalid input', @orrin, sparse(eye(6, 5)), 1, 0, 1, 0);
  mex_expect_error(3, 'Invalid input', @orrin, sparse(eye(6, 5)), -1, 0, -1, 0, 1, 1, 2, 2, 1);
  mex_expect_error(3, 'Invalid input', @calvet, sparse(eye(6, 5)), -1, 0, -1, 0, 1, 1, 2, 2, 1);
  % Offsets, counts and steps that no integer holds; an empty map with outputs to fill.
  for f = {@calvet, @orrin}
    % Counts whose outputs would pass 1 GiB are refused before anything is allocated.
    mex_expect_error(3, 'Invalid input', f{1}, s, -1, 0, -1, 0, 1, 1, 2^31 - 1, 1, 1);
    mex_expect_error(3, 'Invalid input', f{1}, s, -1, 0, -1, 0, 1, 1, 2^14, 2^13 + 1, 1);
    % So are counts whose column-pass scratch (leny x Q values) would: 2^24 rows of a map of
    % 2^21 columns, although M is only 2^24 x 1.
    mex_expect_error(3, 'Invalid input', f{1}, zeros(1, 2^21), -1, 0, -1, 0, 1, 1, 1, 2^24, 1);
    for bad = {NaN, Inf, -Inf, 3e9}
      mex_expect_error(3, 'Invalid input', f{1}, s, -1, 0, -1, 0, bad{1}, 1, 2, 2, 1);
      mex_expect_error(3, 'Invalid input', f{1}, s, -1, 0, -1, 0, 1, 1, 2, 2, bad{1});
    end
    mex_expect_error(3, 'Invalid input', f{1}, zeros(0, 4), -1, 0, -1, 0, 1, 1, 2, 2, 1);
    % Counts below 1 give empty outputs.
    [M, Ix, Iy] = f{1}(s, -1, 0, -1, 0, 1, 1, 0, 3, 1);
    mex_expect_close(size(M), [3 0], 0, 'empty count');
    mex_expect_close(Ix, zeros(3, 0, 'int32'), 0, 'empty count Ix');
    [M, Ix, Iy] = f{1}(zeros(0, 4), -1, 0, -1, 0, 1, 1, -2, 3, 1);
    mex_expect_close(size(M), [3 0], 0, 'empty map, empty count');
  end
  [M, Ix, Iy] = orrin(zeros(0, 3), 1, 0, 1, 0);
  mex_expect_close(size(M), [0 3], 0, 'empty map');

  % Zero coefficients: the global minimum everywhere, lowest column then lowest row.
  s = [3 0 -1; 4 2 -1; 5 -1 7];
  [M, Ix, Iy] = orrin(s, 0, 0, 0, 0);
  mex_expect_close(M, -ones(3), 0, 'zero coefficients');
  mex_expect_close(Ix, 2 * ones(3, 'int32'), 0, 'zero coefficients Ix');
  mex_expect_close(Iy, 3 * ones(3, 'int32'), 0, 'zero coefficients Iy');
  [M2, Ix2, Iy2] = calvet(s, 0, 0, 0, 0, 1, 1, 3, 3, 1);
  mex_expect_close(M2, M, 0, 'zero curvature envelope');
  mex_expect_close(Ix2, Ix, 0, 'zero curvature envelope Ix');
  mex_expect_close(Iy2, Iy, 0, 'zero curvature envelope Iy');

  % Strong curvature: the map itself at its own positions.
  s = rand(6, 5);
  [X, Y] = meshgrid(1:5, 1:6);
  [M, Ix, Iy] = orrin(s, 1e6, 0, 1e6, 0);
  mex_expect_close(M, s, 0, 'strong curvature');
  mex_expect_close(Ix, int32(X), 0, 'strong curvature Ix');
  mex_expect_close(Iy, int32(Y), 0, 'strong curvature Iy');

  % Random maps against brute force; the sub-grid forms take negated coefficients.
  for c = {[7 9], [0.3 0.1 0.7 -0.2]; [12 5], [0.05 0 0.01 0.3]; [1 8], [0.5 0.5 0.5 0.5]; ...
           [10 10], [0 0.4 0.1 0]}'
    [sz, k] = c{:};
    s = 10 * rand(sz) - 5;
    [M, Ix, Iy] = orrin(s, k(1), k(2), k(3), k(4));
    check(M, Ix, Iy, s, k, 1, 1, sz(2), sz(1), 1, 'orrin 5');
    for g = {[1 1 sz(2) sz(1) 1], [2 1 3 sz(1) + 2 2], [-3 -2 4 5 3], [sz(2) + 2 sz(1) 3 2 1]}
      q = g{1};
      [M, Ix, Iy] = calvet(s, -k(1), -k(2), -k(3), -k(4), q(1), q(2), q(3), q(4), q(5));
      check(M, Ix, Iy, s, k, q(1), q(2), q(3), q(4), q(5), 'calvet');
      [M2, Ix2, Iy2] = orrin(s, -k(1), -k(2), -k(3), -k(4), q(1), q(2), q(3), q(4), q(5));
      mex_expect_close(M2, M, 0, 'orrin 10 = calvet');
      mex_expect_close(Ix2, Ix, 0, 'orrin 10 = calvet Ix');
      mex_expect_close(Iy2, Iy, 0, 'orrin 10 = calvet Iy');
    end
  end
  printf('mex_distance_test: passed\n');
end

function mex_use_second(target)
  warning('off', 'Octave:shadowed-function');
  addpath(fullfile(getenv('OVRA_MEX_DIR'), target));
end

function check(M, Ix, Iy, s, k, offx, offy, lenx, leny, step, what)
  % Brute-force minimum of every output, and the cost at the returned position.
  [R, Q] = size(s);
  if ~isequal(size(M), [leny lenx]) || ~isa(Ix, 'int32') || ~isa(Iy, 'int32')
    error('%s: outputs %s %s', what, mat2str(size(M)), class(Ix));
  end
  [SX, SY] = meshgrid(0:Q - 1, 0:R - 1);
  for j = 1:lenx
    for i = 1:leny
      px = offx - 1 + (j - 1) * step;
      py = offy - 1 + (i - 1) * step;
      dx = px - SX;
      dy = py - SY;
      C = k(1) * dx .^ 2 + k(2) * dx + k(3) * dy .^ 2 + k(4) * dy + s;
      best = min(C(:));
      tol = 1e-9 * (1 + abs(best));
      if abs(M(i, j) - best) > tol || Ix(i, j) < 1 || Ix(i, j) > Q || Iy(i, j) < 1 || Iy(i, j) > R
        error('%s: output (%d, %d) is %g at (%d, %d), minimum %g', what, i, j, M(i, j), Iy(i, j), Ix(i, j), best);
      end
      if abs(C(Iy(i, j), Ix(i, j)) - best) > tol
        error('%s: position of output (%d, %d) does not reach the minimum', what, i, j);
      end
    end
  end
end
