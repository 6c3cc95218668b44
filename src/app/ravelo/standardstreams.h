#ifndef RAVELO_STANDARDSTREAMS_H
#define RAVELO_STANDARDSTREAMS_H

// A program started with standard input, output or error closed would give that number to the
// first file it opens: its messages would then be written into its output file.

// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens takes their numbers; those that are open are left as they are. Does
// nothing more when /dev/null cannot be opened; throws nothing. Call first in main.
void openStandardStreams();

#endif
