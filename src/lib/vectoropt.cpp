// The code of ovra/vectoropt.h: composite option values.

#include "ovra/vectoropt.h"

#include <boost/tokenizer.hpp>

namespace ovra {
namespace detail {

std::vector<std::string> splitPieces(const std::string& text, const std::string& separators) {
    boost::char_separator<char> sep(separators.c_str(), "", boost::drop_empty_tokens);
    boost::tokenizer<boost::char_separator<char>> pieces(text, sep);
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

}  // namespace detail
}  // namespace ovra
