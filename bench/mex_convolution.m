% Times the filter-bank convolution kernels on a realistic feature map and filter bank.
% Usage (from the repository root, after building):
%   OVRA_MEX_DIR=build/release/matlab octave-cli --no-history bench/mex_convolution.m
% Reports the sequential direct loop, the BLAS-and-threads build, the threaded direct loop
% and, as a straightforward reference, one conv2 per filter and channel.
warning('off', 'Octave:shadowed-function');
dir = getenv('OVRA_MEX_DIR');
if isempty(dir)
  dir = fullfile(pwd, 'build', 'release', 'matlab');
end
rand('seed', 1);
A = rand(100, 100, 32);
B = cell(1, 20);
for k = 1:20
  B{k} = rand(6, 6, 32);
end
reps = 5;

function t = best_time(f, reps)
  t = Inf;
  for r = 1:reps
    tic;
    x = f();
    t = min(t, toc);
  end
end

times = struct();
results = struct();
for c = {'mirsk', 'mirsk'; 'mirsk_blas', 'mirsk'; 'tolvane', 'tolvane'}'
  [target, kernel] = c{:};
  addpath(fullfile(dir, target));
  clear('-f', kernel);
  f = str2func(kernel);
  results.(target) = f(A, B, 1, 20);
  times.(target) = best_time(@() f(A, B, 1, 20), reps);
  rmpath(fullfile(dir, target));
  clear('-f', kernel);
end

function C = reference(A, B)
  C = cell(1, numel(B));
  for k = 1:numel(B)
    acc = zeros(size(A, 1) - size(B{k}, 1) + 1, size(A, 2) - size(B{k}, 2) + 1);
    for ch = 1:size(A, 3)
      acc = acc + conv2(A(:, :, ch), rot90(B{k}(:, :, ch), 2), 'valid');
    end
    C{k} = acc;
  end
end
ref = reference(A, B);
tref = best_time(@() reference(A, B), reps);

printf('map 100x100x32, 20 filters 6x6x32, best of %d runs, %d cores\n', reps, nproc());
printf('  conv2 per filter and channel: %8.1f ms\n', 1000 * tref);
for t = {'mirsk', 'mirsk_blas', 'tolvane'}
  err = 0;
  for k = 1:20
    err = max(err, max(abs(results.(t{1}){k}(:) - ref{k}(:))));
  end
  printf('  %-28s %8.1f ms  (x%.1f vs sequential, max diff %.1e)\n', [t{1} ':'], ...
         1000 * times.(t{1}), times.mirsk / times.(t{1}), err);
end
