function mex_reduce_test()
  % Both rounding forms of the 2x reduction: messages, refused sizes, hand cases and a
  % tap-by-tap reference.
  forms = {'reduce', @(n) ceil(n / 2); 'reduce_halfdown', @(n) floor(n / 2)};
  rand('seed', 3);
  for i = 1:rows(forms)
    [target, ext] = forms{i, :};
    mex_use(target, 'reduce');
    im = rand(10, 10, 3);
    mex_expect_error(1, 'Wrong number of inputs', @reduce);
    mex_expect_error(1, 'Wrong number of inputs', @reduce, im, 2);
    mex_expect_error(2, 'Wrong number of outputs', @reduce, im);
    mex_expect_error(0, 'Wrong number of outputs', @reduce, im);
    mex_expect_error(1, 'Invalid input', @reduce, im(:, :, 1));
    mex_expect_error(1, 'Invalid input', @reduce, int16(im));
    % Fewer than 3 output rows or columns would put the edge rows outside the arrays.
    for sz = {[4 10 2], [10 4 2], [1 1 2], [0 10 2], [5 5 2] - strcmp(target, 'reduce')}
      mex_expect_error(1, 'Invalid input', @reduce, rand(sz{1}));
    end

    r = reduce(rand(10, 10, 3));
    mex_expect_close(size(r), [5 5 3], 0, [target ' 10x10x3']);
    r = reduce(rand(11, 12, 2));
    mex_expect_close(size(r), [ext(11) 6 2], 0, [target ' 11 rows']);
    mex_expect_close(reduce(3.5 * ones(11, 7, 2)), 3.5 * ones(ext(11), ext(7), 2), 1e-15, 'constant');
    ramp = repmat((0:9)', [1 6 2]);
    mex_expect_close(reduce(ramp), repmat([0.375; 2; 4; 6; 7.625], [1 3 2]), 1e-12, 'ramp');

    for sz = {[10 10 3], [11 13 2], [6 7 2], [7 6 2], [24 17 2]}
      im = rand(sz{1});
      got = reduce(im);
      Wy = weights(sz{1}(1), ext(sz{1}(1)));
      Wx = weights(sz{1}(2), ext(sz{1}(2)));
      want = zeros(size(got));
      for p = 1:size(im, 3)
        want(:, :, p) = Wy * im(:, :, p) * Wx';
      end
      mex_expect_close(got, want, 1e-12, sprintf('%s random %s', target, mat2str(sz{1})));
    end
  end
  printf('mex_reduce_test: passed\n');
end

function W = weights(sh, dh)
  % W(d, s): the 5-tap weights of output row d centred on source row 2d - 1 (1-based); the
  % outer taps of the first and last rows, and the last tap of the next-to-last row of a
  % short column, fall on the centre or the row before it.
  taps = [0.0625 0.25 0.375 0.25 0.0625];
  W = zeros(dh, sh);
  for d = 1:dh
    for k = -2:2
      s = 2 * d - 1 + k;
      if d == 1 && k < 0, s = 1; end
      if d == dh && k > 0, s = 2 * d - 1; end
      if d == dh - 1 && sh < 2 * dh && k == 2, s = 2 * d; end
      W(d, s) = W(d, s) + taps(k + 3);
    end
  end
end
