function mex_expect_close(got, want, tol, what)
  % Requires equal sizes and classes and values within tol (NaN matching NaN).
  if ~isequal(size(got), size(want))
    error('%s: size %s, expected %s', what, mat2str(size(got)), mat2str(size(want)));
  end
  if ~strcmp(class(got), class(want))
    error('%s: class %s, expected %s', what, class(got), class(want));
  end
  g = double(got(:));
  w = double(want(:));
  bad = ~(abs(g - w) <= tol | (isnan(g) & isnan(w)) | (g == w));
  if any(bad)
    i = find(bad, 1);
    error('%s: element %d is %.17g, expected %.17g', what, i, g(i), w(i));
  end
end
