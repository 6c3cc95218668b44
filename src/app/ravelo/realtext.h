#ifndef RAVELO_REALTEXT_H
#define RAVELO_REALTEXT_H

// Numbers as text for the training-file writers, fast and exactly as the C library prints
// them: a float widened to double in scientific notation with 15 digits after the point
// (printf "%.15e", which the writers' streams used), and decimal integers.

// Room a formatted number needs at most.
const int kRealTextMax = 32;

// Writes printf("%.15e", double(v)) at out (no terminating NUL) and returns the end: the same
// characters for every float, including "-0.000000000000000e+00", "inf", "-inf", "nan" and
// "-nan", denormals and the largest values. out must have kRealTextMax characters of room.
char* formatReal(char* out, float v);
// The same for a double (through the C library).
char* formatReal(char* out, double v);

// Writes v in decimal (a '-' before negatives) at out and returns the end; out must have
// kRealTextMax characters of room.
char* formatInt(char* out, long long v);

#endif
