// The code of sondrel_options.h: the dense descriptor extractor's own options (window choice and
// hard-example extraction) and its fixed jitter values.

#include "sondrel_options.h"

#include "ovra/typedoption.h"

namespace sondrel {

// Once parsed, samples is at least 1 unless 0 is given, since the option declares default 1 and
// minimum 0; with dumphard it means how many entries to skip between kept ones.
int samples = 0;
bool random = false;
bool dumphard = false;
float hardscore = 0.0f;
int poscases = 0;
int negcases = 0;
int memorylimit = 0;
// When given, label must lie between 'N' and 'P'; when not given, it takes DefaultLabel.
char label = 0;
ovra::TinyVecOpt<int, 2> topleft(-1, -1);
bool pyramid = false;

const blitz::TinyVector<int, 2> jitterstep(1, 1);
// Used as the ring count: with 0 rings, JitterWindow gives windowCount 8 * 0 + 1 = 1, so each
// chosen corner yields only itself.
const int jitterwinstep = 0;

void readWinDescOption(ovra::Cmdline& cmdline) {
    // poscases, negcases, memorylimit and the three switches declare no default and keep the
    // values set above when not given.
    cmdline.commonOptions.add_options()(
        "samples,s", ovra::option(&samples)->defaultValue(1)->minValue(0),
        "number of random sampling windows over each image OR  if hard is true, number of "
        "samples to skip")("random,r", ovra::bool_option(&random),
                           "initalize random generator with current time")(
        "dumphard", ovra::bool_option(&dumphard), "infile is hard examples file")(
        "hardscore", ovra::option(&hardscore)->defaultValue(0.0f),
        "use only points with score greater than hardscore")("poscases", ovra::option(&poscases),
                                                             "number of positive cases")(
        "negcases", ovra::option(&negcases), "number of negative cases")(
        "memorylimit", ovra::option(&memorylimit), "upper memory limit on training examples")(
        "label,l", ovra::option(&label)->defaultValue(DefaultLabel)->minValue('N')->maxValue('P'),
        "hard file labels (Default means ignore label)")(
        "topleft", ovra::option(&topleft),
        "top-left X,Y-coordinate of descriptor window\n  (Default window is at image center )")(
        "pyramid,p", ovra::bool_option(&pyramid), "compute descriptors over scale-space pyramid");
}

bool topleftSet() {
    // Both components must be set, so (5, -1) counts as no corner and the window is centred.
    return topleft[0] >= 0 && topleft[1] >= 0;
}

}  // namespace sondrel
