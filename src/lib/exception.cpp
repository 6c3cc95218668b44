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
