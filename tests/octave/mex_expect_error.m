function mex_expect_error(nout, msg, f, varargin)
  % Calls f(varargin{:}) with nout outputs and requires it to fail with msg (compared after
  % the "name: " prefix that Octave puts before errors raised in a MEX function).
  name = func2str(f);
  got = '';
  try
    if nout == 0
      f(varargin{:});
    else
      out = cell(1, nout);
      [out{:}] = f(varargin{:});
    end
  catch e
    got = e.message;
  end
  if isempty(got)
    error('%s: no error, expected "%s"', name, msg);
  end
  prefix = [name ': '];
  if strncmp(got, prefix, numel(prefix))
    got = got(numel(prefix) + 1:end);
  end
  if ~strcmp(got, msg)
    error('%s: error "%s", expected "%s"', name, got, msg);
  end
end
