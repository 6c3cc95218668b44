function mex_use(target, kernel)
  % Puts the MEX build of one target (a directory under $OVRA_MEX_DIR) on the path, in
  % place of the one used before, and forgets the loaded copy of kernel.
  persistent current;
  warning('off', 'Octave:shadowed-function');
  if ~isempty(current)
    rmpath(current);
  end
  clear('-f', kernel);
  current = fullfile(getenv('OVRA_MEX_DIR'), target);
  if ~exist(fullfile(current, [kernel '.mex']), 'file')
    error('mex_use: %s not built', fullfile(current, [kernel '.mex']));
  end
  addpath(current);
end
