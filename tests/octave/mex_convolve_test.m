function mex_convolve_test()
  % The three builds of filter-bank convolution: messages, refused arguments, hand cases and
  % a comparison with conv2 on random banks.
  rand('seed', 4);
  for c = {'mirsk', 'mirsk'; 'mirsk_blas', 'mirsk'; 'tolvane', 'tolvane'}'
    [target, kernel] = c{:};
    mex_use(target, kernel);
    f = str2func(kernel);
    A = rand(8, 7, 3);
    B = {rand(2, 2, 3), rand(3, 4, 3)};
    mex_expect_error(1, 'Wrong number of inputs', f, A, B, 1);
    mex_expect_error(1, 'Wrong number of inputs', f, A, B, 1, 2, 3);
    mex_expect_error(2, 'Wrong number of outputs', f, A, B, 1, 2);
    mex_expect_error(0, 'Wrong number of outputs', f, A, B, 1, 2);
    mex_expect_error(1, 'Invalid input: A', f, A(:, :, 1), B, 1, 2);
    mex_expect_error(1, 'Invalid input: A', f, single(A), B, 1, 2);
    mex_expect_error(1, 'Invalid input: A', f, rand(8, 7, 3, 2), B, 1, 2);
    mex_expect_error(1, 'Invalid input: B', f, A, rand(2, 2, 3), 1, 1);
    mex_expect_error(1, 'Invalid input: B', f, A, struct('a', 1), 1, 1);
    % The range is checked before the bank is looked at.
    mex_expect_error(1, 'Invalid input: start/end', f, A, rand(2, 2, 3), 2, 1);
    mex_expect_error(1, 'Invalid input: start/end', f, A, struct('a', 1), 1, 2);
    for r = {[0 1], [1 3], [2 1], [NaN 1], [1 NaN], [-1e20 1], [1 1e20], [4294967297 4294967297], [0.5 1]}
      mex_expect_error(1, 'Invalid input: start/end', f, A, B, r{1}(1), r{1}(2));
    end
    mex_expect_error(1, 'Invalid input: B', f, A, {rand(2, 2, 2)}, 1, 1);
    mex_expect_error(1, 'Invalid input: B', f, A, {rand(2, 2)}, 1, 1);
    mex_expect_error(1, 'Invalid input: B', f, A, {single(rand(2, 2, 3))}, 1, 1);
    mex_expect_error(1, 'Invalid input: B', f, A, {rand(2, 2, 3), {}}, 1, 2);
    mex_expect_error(1, 'Invalid input: B', f, A, cell(1, 2), 1, 2);
    mex_expect_error(1, 'Invalid input: B should be smaller than A', f, A, {rand(9, 2, 3)}, 1, 1);
    mex_expect_error(1, 'Invalid input: B should be smaller than A', f, A, {rand(2, 8, 3)}, 1, 1);
    % A bad filter outside the range is never looked at.
    C = f(A, {rand(2, 2, 3), 'x'}, 1.9, 1.2);
    mex_expect_close(size(C), [1 1], 0, [target ' start = end']);

    % The filter is not flipped; a filter as large as the map gives the full dot product.
    M = cat(3, reshape(1:9, 3, 3), 10 * ones(3));
    F = zeros(2, 2, 2);
    F(1, 1, 1) = 1;
    F(2, 2, 1) = -1;
    F(1, 2, 2) = 0.5;
    C = f(M, {F, M}, 1, 2);
    mex_expect_close(C{1}, ones(2), 0, [target ' hand']);
    mex_expect_close(C{2}, sum(M(:) .^ 2), 1e-12, [target ' full']);

    % Random banks, heights around the unrolled range, against conv2.
    A = rand(40, 33, 5);
    hs = [1 3 6 20 21 27 40];
    B = cell(1, numel(hs) + 1);
    B{1} = rand(2, 2, 5);
    for k = 1:numel(hs)
      B{k + 1} = rand(hs(k), 1 + mod(7 * k, 33), 5);
    end
    C = f(A, B, 2, numel(B));
    if ~isequal(size(C), [1 numel(B) - 1])
      error('%s: output cell %s', target, mat2str(size(C)));
    end
    for k = 2:numel(B)
      want = zeros(size(A, 1) - size(B{k}, 1) + 1, size(A, 2) - size(B{k}, 2) + 1);
      for ch = 1:5
        want = want + conv2(A(:, :, ch), rot90(B{k}(:, :, ch), 2), 'valid');
      end
      mex_expect_close(C{k - 1}, want, 1e-10, sprintf('%s filter %d', target, k));
    end
  end
  printf('mex_convolve_test: passed\n');
end
