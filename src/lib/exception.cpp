// The code of ovra/exception.h: the error type of the toolkit's own code: where it happened and
// what happened.

#include "ovra/exception.h"

namespace ovra {

Exception::Exception(const std::string& location, const std::string& message)
    : whereText(location),
      messageText(message),
      fullText("Exception: " + message + "\t[ in " + location + " ]") {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return fullText.c_str();
}

}  // namespace ovra
