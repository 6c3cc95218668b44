#ifndef OVRA_EXCEPTION_H
#define OVRA_EXCEPTION_H

// The error type of the toolkit's own code: where it happened and what happened.

#include <exception>
#include <string>

namespace ovra {

// The error type of the toolkit's own code: where it happened and what happened.
class Exception : public std::exception {
public:
    // location: the raising operation ("dirlist", "ImageOp::read", ...); message: what went
    // wrong, usually with the offending value appended.
    Exception(const std::string& location, const std::string& message);
    ~Exception() override;

    // "Exception: " + message + "\t[ in " + location + " ]"; valid while the object lives.
    const char* what() const noexcept override;

    const std::string& where() const { return whereText; }
    const std::string& message() const { return messageText; }

private:
    std::string whereText;
    std::string messageText;
    std::string fullText;
};

}  // namespace ovra

#endif
