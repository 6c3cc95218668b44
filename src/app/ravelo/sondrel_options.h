#ifndef RAVELO_SONDREL_OPTIONS_H
#define RAVELO_SONDREL_OPTIONS_H

// The dense descriptor extractor's own options (window choice and hard-example extraction) and
// its fixed jitter values. The descriptor and common options are those of commonfast.h.

#include <blitz/tinyvec2.h>

#include "commonfast.h"
#include "ovra/cmdline.h"
#include "ovra/vectoropt.h"

namespace sondrel {

// Option variables of readWinDescOption. Options without a default keep these values when not
// given; topleft (-1, -1) means that no corner was given.
extern int samples;
extern bool random;
extern bool dumphard;
extern float hardscore;
extern int poscases;
extern int negcases;
extern int memorylimit;
extern char label;
extern ovra::TinyVecOpt<int, 2> topleft;
extern bool pyramid;

// Fixed jitter of the chosen corners: step (1, 1), no rings (each corner yields itself only).
extern const blitz::TinyVector<int, 2> jitterstep;
extern const int jitterwinstep;

// Declares the ten extraction options on cmdline's commonOptions: samples, random, dumphard,
// hardscore, poscases, negcases, memorylimit, label, topleft, pyramid.
void readWinDescOption(ovra::Cmdline& cmdline);

// Whether topleft names a corner (both components >= 0).
bool topleftSet();

}  // namespace sondrel

#endif
