// The code of ovra/stripprocessor.h: strip preprocessors.

#include "ovra/stripprocessor.h"

namespace ovra {

template class StripProcessor<float, ChannelMax, ImageNoRemap, ImageNoRemap>;
template class StripProcessor<float, ChannelMax, ImageSqrtRemap, ImageNoRemap>;
template class StripProcessor<float, ChannelMax, ImageLab, ImageNoRemap>;

}  // namespace ovra
