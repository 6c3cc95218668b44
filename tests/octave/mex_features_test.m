function mex_features_test()
  % Both forms of the cell feature map: messages, refused arguments, extents and values.
  forms = {'features', 32, @round; 'features31', 31, @(x) floor(x) + (x - floor(x) > 0.5)};
  rand('seed', 1);
  for i = 1:rows(forms)
    [target, P, rnd] = forms{i, :};
    mex_use(target, 'features');
    im = 255 * rand(10, 10, 3);
    mex_expect_error(1, 'Wrong number of inputs', @features, im);
    mex_expect_error(1, 'Wrong number of inputs', @features, im, 4, 1);
    mex_expect_error(2, 'Wrong number of outputs', @features, im, 4);
    mex_expect_error(0, 'Wrong number of outputs', @features, im, 4);
    mex_expect_error(1, 'Invalid input', @features, im(:, :, 1), 4);
    mex_expect_error(1, 'Invalid input', @features, cat(3, im, im(:, :, 1)), 4);
    mex_expect_error(1, 'Invalid input', @features, int8(im), 4);
    mex_expect_error(1, 'Invalid input', @features, single(im), 4);
    for bad = {0, 0.5, -3, NaN, -Inf}
      mex_expect_error(1, 'Invalid cell size', @features, im, bad{1});
    end

    % Extents: [H W sbin] -> output rows and columns, by this form's rounding.
    for c = [10 10 4; 2 2 3; 1 1 1; 2 50 1; 50 2 1; 3 3 1; 40 24 8; 37 29 4; 12 12 1e30]'
      f = features(rand(c(1), c(2), 3), c(3));
      want = [max(rnd(c(1) / c(3)) - 2, 0), max(rnd(c(2) / c(3)) - 2, 0), P];
      if ~isequal(size(f), want)
        error('features %s: size %s, expected %s', mat2str(c'), mat2str(size(f)), mat2str(want));
      end
    end

    % A constant image has no gradient anywhere.
    f = features(7 * ones(40, 33, 3), 4);
    mex_expect_close(f, zeros(size(f)), 0, [target ' constant image']);

    % The cell size is truncated: 8.9 behaves as 8.
    im = 255 * rand(64, 48, 3);
    mex_expect_close(features(im, 8.9), features(im, 8), 0, [target ' sbin 8.9']);

    % A strong x ramp saturates every normaliser of the middle cell: 0.5 * 4 * 0.2 in
    % orientation 0 and in its contrast-insensitive twin, 0.2357 * 0.2 in the textures.
    ramp = repmat(1000 * (0:11), [12 1 3]);
    want = zeros(1, 1, P);
    want([1 19]) = 0.4;
    want(28:31) = 0.2357 * 0.2;
    mex_expect_close(features(ramp, 4), want, 1e-12, [target ' ramp']);
  end

  % Where both roundings agree the two forms differ only in the zero 32nd channel.
  im = 255 * rand(44, 37, 3);
  mex_use('features', 'features');
  f32 = features(im, 6);
  mex_use('features31', 'features');
  f31 = features(im, 6);
  mex_expect_close(f32(:, :, 32), zeros(size(f31(:, :, 1))), 0, 'channel 32');
  mex_expect_close(f32(:, :, 1:31), f31, 0, 'forms agree');
  printf('mex_features_test: passed\n');
end
