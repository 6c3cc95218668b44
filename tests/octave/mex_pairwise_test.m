function mex_pairwise_test()
  % falvey, morvid and quintel: messages, refused arguments, hand cases and direct formulas.
  warning('off', 'Octave:shadowed-function');
  for t = {'falvey', 'morvid', 'quintel'}
    addpath(fullfile(getenv('OVRA_MEX_DIR'), t{1}));
  end
  rand('seed', 7);
  for f = {@falvey, @morvid}
    X = rand(4, 3);
    mex_expect_error(1, 'two input arguments expected.', f{1}, X);
    mex_expect_error(2, 'one output arguments expected.', f{1}, X, X);
    mex_expect_error(0, 'one output arguments expected.', f{1}, X, X);
    mex_expect_error(1, 'input 1 (X) must be a real double matrix', f{1}, single(X), X);
    mex_expect_error(1, 'input 1 (X) must be a real double matrix', f{1}, X + 1i, X);
    mex_expect_error(1, 'input 1 (X) must be a real double matrix', f{1}, rand(4, 3, 2), X);
    % A sparse matrix's data holds only its non-zeros.
    mex_expect_error(1, 'input 1 (X) must be a real double matrix', f{1}, sparse(eye(4, 3)), X);
    msg = 'input 2 (Y) must be a real double matrix compatible with input 1 (X)';
    mex_expect_error(1, msg, f{1}, X, rand(3, 2));
    mex_expect_error(1, msg, f{1}, X, int8(X));
    mex_expect_error(1, msg, f{1}, X, X + 1i);
    mex_expect_error(1, msg, f{1}, X, rand(4, 2, 2));
    mex_expect_error(1, msg, f{1}, X, sparse(eye(4, 2)));
  end
  mex_expect_error(1, 'input 1 (X) must have at least 4 rows (x1, y1, x2, y2)', @falvey, rand(3, 2), rand(3, 2));
  mex_expect_error(1, 'input 1 (X) must have at least 4 rows (x1, y1, x2, y2)', @falvey, zeros(0, 2), zeros(0, 2));

  b = [0 0 10 10]';
  mex_expect_close(falvey(b, [b, [5 0 15 10]', [20 20 30 30]']), [1 1/3 0], 1e-15, 'falvey table');
  r = falvey([1 1 1 1]', [5 5 5 5]');
  if ~isnan(r)
    error('falvey: zero-area boxes give %g, expected NaN', r);
  end
  mex_expect_close(falvey([b; 99], [[5 0 15 10]'; -1]), 1/3, 1e-15, 'falvey fifth row');
  mex_expect_close(size(falvey(rand(4, 3), rand(4, 2))), [3 2], 0, 'falvey size');
  X = rand(5, 7) * 50;
  X(3:4, :) = X(1:2, :) + rand(2, 7) * 30;
  Y = rand(5, 4) * 50;
  Y(3:4, :) = Y(1:2, :) + rand(2, 4) * 30;
  R = zeros(7, 4);
  for j = 1:4
    for i = 1:7
      w = max(0, min(X(3, i), Y(3, j)) - max(X(1, i), Y(1, j)));
      h = max(0, min(X(4, i), Y(4, j)) - max(X(2, i), Y(2, j)));
      a = (X(3, i) - X(1, i)) * (X(4, i) - X(2, i)) + (Y(3, j) - Y(1, j)) * (Y(4, j) - Y(2, j));
      R(i, j) = w * h / (a - w * h);
    end
  end
  mex_expect_close(falvey(X, Y), R, 1e-12, 'falvey random');

  mex_expect_close(morvid([0; 0], [[0; 0], [3; 4]]), [0 25], 0, 'morvid table');
  X = randn(6, 9);
  Y = randn(6, 4);
  D = zeros(9, 4);
  for j = 1:4
    for i = 1:9
      D(i, j) = sum((X(:, i) - Y(:, j)) .^ 2);
    end
  end
  mex_expect_close(morvid(X, Y), D, 1e-12, 'morvid random');
  mex_expect_close(morvid(zeros(0, 2), zeros(0, 3)), zeros(2, 3), 0, 'morvid no rows');

  % quintel
  mex_expect_error(1, '4 input arguments expected.', @quintel, 1, 1, 1);
  mex_expect_error(2, '1 output argument expected.', @quintel, 1, 1, 1, 1);
  mex_expect_error(1, 'Error as above', @quintel, rand(2, 2, 2), [0; 0], eye(2), 1);
  mex_expect_error(1, 'Error as above', @quintel, rand(2, 3), single([0; 0]), eye(2), 1);
  mex_expect_error(1, 'Error as above', @quintel, rand(2, 3), [0; 0], speye(2), 1);
  mex_expect_error(1, 'Input dimensions are not consistent.', @quintel, rand(2, 3), [0; 0; 0], eye(2), 1);
  mex_expect_error(1, 'Input dimensions are not consistent.', @quintel, rand(2, 3), [0; 0], eye(3), 1);
  mex_expect_error(1, 'Input dimensions are not consistent.', @quintel, rand(2, 3), [0; 0], eye(2), [1 1]);
  mex_expect_close(quintel(2, 0, 1, 1), -2, 0, 'quintel D = 1');
  X = randn(4, 6);
  mu = randn(4, 1);
  S = randn(4);
  want = zeros(1, 6);
  for n = 1:6
    t = X(:, n) - mu;
    want(n) = log(3.5) - 0.5 * t' * S * t;
  end
  mex_expect_close(quintel(X, mu, S, 3.5), want, 1e-12, 'quintel random');

  % The diagnostics go to standard output, before the error.
  out = child('quintel(rand(2, 3, 4), [0; 0], eye(2), 1)');
  expect_text(out, '??? Input 0 is not a real double matrix with 2 dimension(s): {double==1,complex==0,ndims==3}');
  expect_text(out, 'Error as above');
  out = child('quintel(rand(2, 3), [0; 0], eye(2), int8(1))');
  expect_text(out, '??? Input 3 is not a real double matrix with 2 dimension(s): {double==0,complex==0,ndims==2}');
  out = child('quintel(rand(2, 3), [0; 0], complex(eye(2)), 1)');
  expect_text(out, '??? Input 2 is not a real double matrix with 2 dimension(s): {double==1,complex==1,ndims==2}');
  out = child('quintel(sparse([1 0 0; 0 0 2]), [0; 0], eye(2), 1)');
  expect_text(out, '??? Input 0 is not a real double matrix with 2 dimension(s): {double==1,complex==0,ndims==2,sparse==1}');
  out = child('quintel(rand(2, 3), [0; 0; 0], eye(2), 1)');
  expect_text(out, sprintf('D: 2\nN: 3\nX is [ 2 x 3 ]\nMU is [ 3 x 1 ]\nIS is [ 2 x 2 ]\nK is [ 1 x 1 ]\n'));
  expect_text(out, 'Input dimensions are not consistent.');
  printf('mex_pairwise_test: passed\n');
end

function out = child(call)
  % Runs one call in a fresh octave-cli and returns everything it printed. The child finds the
  % kernel through OVRA_MEX_DIR, which it inherits: no path goes through the shell.
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  cmd = sprintf('%s --norc --quiet --no-history --no-window-system --eval "addpath(fullfile(getenv(''OVRA_MEX_DIR''), ''quintel'')); x = %s;" 2>&1', ...
                octave, call);
  [~, out] = system(cmd);
end

function expect_text(out, text)
  if isempty(strfind(out, text))
    error('quintel: expected "%s" in the output:\n%s', text, out);
  end
end
