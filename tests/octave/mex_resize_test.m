function mex_resize_test()
  % Area-weighted down-scaling: messages, refused factors, hand cases and a loop reference.
  mex_use('resize', 'resize');
  im = rand(8, 6, 2);
  mex_expect_error(1, 'Wrong number of inputs', @resize, im);
  mex_expect_error(1, 'Wrong number of inputs', @resize, im, 0.5, 1);
  mex_expect_error(2, 'Wrong number of outputs', @resize, im, 0.5);
  mex_expect_error(0, 'Wrong number of outputs', @resize, im, 0.5);
  mex_expect_error(1, 'Invalid input', @resize, im(:, :, 1), 0.5);
  mex_expect_error(1, 'Invalid input', @resize, single(im), 0.5);
  for bad = {1.0001, 0, -0.5, NaN, Inf}
    mex_expect_error(1, 'Invalid scaling factor', @resize, im, bad{1});
  end

  % Factor 1 copies; 0.5 averages 2 x 2 blocks; 4 rows by 0.75 weigh 3/4 + 1/4 and 1/2 + 1/2.
  mex_expect_close(resize(im, 1), im, 0, 'factor 1');
  a = reshape(0:15, 4, 4);
  a = cat(3, a, 2 * a);
  mex_expect_close(resize(a, 0.5), cat(3, [2.5 10.5; 4.5 12.5], [5 21; 9 25]), 1e-12, '0.5');
  c = repmat([4; 8; 16; 32], [1 4 2]);
  mex_expect_close(resize(c, 0.75), repmat([5; 12; 28], [1 3 2]), 1e-12, '0.75');
  % A factor that rounds an extent to zero gives an empty result.
  r = resize(rand(3, 20, 2), 0.1);
  if ~isequal(size(r), [0 2 2])
    error('resize: tiny factor gives %s', mat2str(size(r)));
  end

  % Random images against the overlap of every source pixel with every output pixel.
  rand('seed', 2);
  for c = {[17 13 3], 0.6; [20 31 2], 0.33; [9 9 2], 0.999; [40 7 2], 0.125}'
    [sz, s] = c{:};
    im = rand(sz);
    got = resize(im, s);
    oh = round(sz(1) * s);
    ow = round(sz(2) * s);
    Wy = weights(sz(1), oh);
    Wx = weights(sz(2), ow);
    want = zeros(oh, ow, sz(3));
    for p = 1:sz(3)
      want(:, :, p) = Wy * im(:, :, p) * Wx';
    end
    mex_expect_close(got, want, 1e-9, sprintf('random %s by %g', mat2str(sz), s));
  end

  % Octave's own resize stays reachable while the kernel shadows it, and comes back with rmpath
  % of the kernel's folder (the ways its help text gives).
  mex_expect_close(builtin('resize', magic(3), 2, 2), [8 1; 3 5], 0, 'builtin resize');
  folder = fileparts(which('resize'));
  rmpath(folder);
  clear('-f', 'resize');
  mex_expect_close(resize(magic(3), 2, 2), [8 1; 3 5], 0, 'resize after rmpath');
  addpath(folder);
  printf('mex_resize_test: passed\n');
end

function W = weights(sh, dh)
  % W(d, s): overlap of source pixel s with the span of destination pixel d, times dh / sh;
  % overlaps of at most 0.001 are dropped.
  inv = sh / dh;
  W = zeros(dh, sh);
  for d = 1:dh
    for s = 1:sh
      ov = min(s, d * inv) - max(s - 1, (d - 1) * inv);
      if ov > 1e-3
        W(d, s) = ov * dh / sh;
      end
    end
  end
end
