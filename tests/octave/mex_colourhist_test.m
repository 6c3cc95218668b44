function mex_colourhist_test()
  % brannock and sarrow: messages, refused arguments, hand cases and a separable reference.
  mex_use('brannock', 'brannock');
  warning('off', 'Octave:shadowed-function');
  addpath(fullfile(getenv('OVRA_MEX_DIR'), 'sarrow'));
  rand('seed', 6);
  im = 255 * rand(20, 3);
  T = rand(512, 2);

  msg = '2[3] input arguments required - image, quantization, [weights]';
  mex_expect_error(1, msg, @brannock, im);
  mex_expect_error(1, msg, @brannock, im, 8, ones(20, 1), 1);
  mex_expect_error(3, 'Too many output arguments.', @brannock, im, 8);
  mex_expect_error(1, '3 input arguments required - image, quantization, posterior', @sarrow, im, 8);
  mex_expect_error(2, 'Too many output arguments.', @sarrow, im, 8, T);
  for f = {@brannock, @sarrow}
    args = {};
    if isequal(f{1}, @sarrow)
      args = {T};
      data = 'Incorrect image no real part or imaginary part present';
    else
      data = 'Incorrect image no real part present';
    end
    mex_expect_error(1, 'Image must be of type double.', f{1}, single(im), 8, args{:});
    mex_expect_error(1, data, f{1}, im + 1i, 8, args{:});
    % Sparse data holds only the non-zeros.
    mex_expect_error(1, data, f{1}, sparse([im(1:19, :); 0 0 0]), 8, args{:});
    mex_expect_error(1, 'Image second dimension != 3 - only 3 channel images supported', f{1}, rand(20, 4), 8, args{:});
    mex_expect_error(1, 'quantiz must be of type double.', f{1}, im, int32(8), args{:});
    mex_expect_error(1, 'Incorrect quantization matrix', f{1}, im, 8 + 1i, args{:});
    mex_expect_error(1, 'Incorrect quantization matrix', f{1}, im, sparse([8 0 8]), args{:});
    mex_expect_error(1, 'quantization matrix must be 1x3 matrix or scalar', f{1}, im, [8 8], args{:});
    mex_expect_error(1, 'quantization matrix must be 1x3 matrix or scalar', f{1}, im, [8; 8; 8], args{:});
    for q = {0, 0.5, -2, NaN, [8 0 8], [8 8 -Inf], 3e9}
      mex_expect_error(1, 'quantization values must be at least 1', f{1}, im, q{1}, args{:});
    end
  end
  mex_expect_error(1, 'Not enough memory to allocate histogram matrix', @brannock, im, [2e9 2e9 2e9]);
  % A grid too large to exist still meets the third input's checks first; sarrow's table then
  % cannot have that many rows.
  for q = {[2e9 2e9 2e9], [2^20 2^20 2^20], [2^17 2^17 2^17]}
    mex_expect_error(1, 'weights must be of type double.', @brannock, im, q{1}, single(ones(20, 1)));
    mex_expect_error(1, 'Incorrect size of weights matrix - number of entries in each weight channel must match number of pixels in the image', @brannock, im, q{1}, ones(19, 1));
    mex_expect_error(1, 'Incorrect weights matrix', @brannock, im, q{1}, ones(20, 1) + 1i);
    mex_expect_error(1, 'posterior must be of type double.', @sarrow, im, q{1}, single(T));
    mex_expect_error(1, 'Number of rows in posterior must match product of quantization ', @sarrow, im, q{1}, T);
  end
  % Histograms and centres beyond 1 GiB are refused before anything is allocated: 2^30 bins,
  % 2^26 bins in 4 weight channels, and the 2^26 bins' centres (1.5 GiB) when they are asked for.
  mex_expect_error(1, 'Not enough memory to allocate histogram matrix', @brannock, im, 1024);
  mex_expect_error(1, 'Not enough memory to allocate histogram matrix', @brannock, im, [512 512 256], ones(20, 4));
  mex_expect_error(2, 'Not enough memory to allocate histogram matrix', @brannock, im, [512 512 256]);
  mex_expect_error(1, 'weights must be of type double.', @brannock, im, 8, single(ones(20, 1)));
  mex_expect_error(1, 'Incorrect size of weights matrix - number of entries in each weight channel must match number of pixels in the image', @brannock, im, 8, ones(19, 1));
  mex_expect_error(1, 'Incorrect weights matrix', @brannock, im, 8, ones(20, 1) + 1i);
  mex_expect_error(1, 'Incorrect weights matrix', @brannock, im, 8, sparse(20, 2));
  mex_expect_error(1, 'posterior must be of type double.', @sarrow, im, 8, single(T));
  mex_expect_error(1, 'Number of rows in posterior must match product of quantization ', @sarrow, im, 8, rand(511, 2));
  mex_expect_error(1, 'Incorrect posterior matrix', @sarrow, im, 8, T + 1i);
  mex_expect_error(1, 'Incorrect posterior matrix', @sarrow, im, 8, sparse(512, 2));

  % Scalar 8 is [8 8 8]: 512 bins of width 31.875, first centre 15.9375.
  [H, C] = brannock(im, 8);
  [H3, C3] = brannock(im, [8 8 8]);
  mex_expect_close(H, H3, 0, 'scalar quantisation');
  mex_expect_close(C, C3, 0, 'scalar quantisation centres');
  mex_expect_close(size(H), [512 1], 0, 'histogram size');
  mex_expect_close(C(2 + 8 * (2 + 8 * 3), :), [1.5 2.5 3.5] * 31.875, 0, 'centre row order');
  % Pixel (0, 0, 0) votes 0.125 into bin 1; a pixel on a centre votes 1 into its bin; colours
  % out of range are clamped; a NaN colour casts no vote.
  H = brannock([0 0 0; C(77, :); -5 300 1e9; NaN 1 1], 8);
  want = zeros(512, 1);
  want(1) = 0.125;
  want(77) = 1;
  want(1 + 8 * (7 + 8 * 7)) = 0.125;  % (0, 255, 255)
  mex_expect_close(H, want, 1e-12, 'hand votes');
  mex_expect_close(size(brannock(im, 8, rand(20, 2))), [512 2], 0, 'two weight columns');
  mex_expect_close(brannock(zeros(0, 3), [2 3 4]), zeros(24, 1), 0, 'no pixels');

  % sarrow with brannock's centres returns inner colours unchanged.
  q = [4 6 5];
  [~, C] = brannock(im, q);
  inner = 40 + 170 * rand(30, 3);
  mex_expect_close(sarrow(inner, q, C), inner, 1e-9, 'centres reproduce colours');
  mex_expect_close(sarrow([NaN 1 1; 1 1 1], q, C)(1, :), zeros(1, 3), 0, 'NaN pixel');

  % Random pixels against tent weights per channel.
  for q = {[8 8 8], [3 5 2], [1 1 4]}
    qq = q{1};
    B = prod(qq);
    px = 275 * rand(50, 3) - 10;
    w = rand(50, 2);
    T = rand(B, 3);
    Wb = zeros(50, B);
    for p = 1:50
      x = min(max(px(p, :), 0), 255);
      t = cell(1, 3);
      for c = 1:3
        wd = 255 / qq(c);
        t{c} = max(0, 1 - abs(x(c) - ((0:qq(c) - 1) + 0.5) * wd) / wd);
      end
      Wb(p, :) = kron(t{3}, kron(t{2}, t{1}));
    end
    mex_expect_close(brannock(px, qq, w), Wb' * w, 1e-9, sprintf('brannock %s', mat2str(qq)));
    mex_expect_close(brannock(px, qq), Wb' * ones(50, 1), 1e-9, 'brannock unweighted');
    mex_expect_close(sarrow(px, qq, T), Wb * T, 1e-9, sprintf('sarrow %s', mat2str(qq)));
  end
  printf('mex_colourhist_test: passed\n');
end
