// The code of ovra/typedoption.h: typed option values.

#include "ovra/typedoption.h"

namespace ovra {

std::ostream& operator<<(std::ostream& os, const std::vector<std::string>& names) {
    for (const std::string& name : names) os << name << ' ';
    return os;
}

}  // namespace ovra
