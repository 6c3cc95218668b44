function mex_help_test()
  % `help <kernel>` answers from the help file beside every build of each kernel: the text
  % has the call form, inputs, output(s), errors and an example, and the example runs.
  warning('off', 'Octave:shadowed-function');
  builds = {'features', 'features'; 'features31', 'features'; 'resize', 'resize';
            'reduce', 'reduce'; 'reduce_halfdown', 'reduce'; 'mirsk', 'mirsk';
            'mirsk_blas', 'mirsk'; 'tolvane', 'tolvane'; 'orrin', 'orrin'; 'calvet', 'calvet';
            'brannock', 'brannock'; 'sarrow', 'sarrow'; 'falvey', 'falvey';
            'morvid', 'morvid'; 'quintel', 'quintel'};
  for b = 1:rows(builds)
    [target, name] = builds{b, :};
    mex_use(target, name);
    file = which(name);
    if ~strcmp(file(end - 3:end), '.mex')
      error('%s: %s is not the MEX file', target, file);
    end
    text = evalc(['help ' name]);
    for part = {['= ' name '('], 'Input', 'Output', 'Errors', 'Example'}
      if isempty(strfind(text, part{1}))
        error('%s: help text lacks "%s":\n%s', target, part{1}, text);
      end
    end
    % The example: the lines of the help file after "Example" up to an empty line, without
    % their comments.
    lines = strsplit(get_help_text(name), "\n", "CollapseDelimiters", false);
    start = find(~cellfun(@isempty, regexp(lines, '^\s*Example\s*$')), 1);
    code = '';
    for l = start + 1:numel(lines)
      line = strtrim(lines{l});
      if isempty(line)
        break;
      end
      cut = strfind(line, '%');
      if ~isempty(cut)
        line = line(1:cut(1) - 1);
      end
      code = [code line "\n"];
    end
    if isempty(strtrim(code))
      error('%s: no example code', target);
    end
    try
      eval(code);
    catch e
      error('%s: example failed: %s\n%s', target, e.message, code);
    end
  end
end
