#ifndef OVRA_OPTIONERROR_H
#define OVRA_OPTIONERROR_H

// The two option errors of the option framework. Both derive from the option library's
// validation error, so Cmdline::parse reports them with the hint to check values and bounds.
// Their texts are kept apart from the library's message templates: user text never goes
// through the library's placeholder substitution.

#include <boost/program_options/errors.hpp>
#include <string>

namespace ovra {

// A value text that cannot be read as a value of the option's type. text is the text the
// message quotes (the value as given, for vectors preceded by the reason). what() gives
// "in option '<long name>': invalid option value '<text>'" once the option library has named
// the option while storing it, and "invalid option value '<text>'" before.
class InvalidOptionValue : public boost::program_options::invalid_option_value {
public:
    explicit InvalidOptionValue(const std::string& text)
        : boost::program_options::invalid_option_value(text), quoted(text) {}
    ~InvalidOptionValue() noexcept override {}

    const char* what() const noexcept override {
        std::string option;
        auto it = m_substitutions.find("option");
        if (it != m_substitutions.end()) option = it->second;
        composed.clear();
        if (!option.empty()) composed = "in option '" + option + "': ";
        composed += "invalid option value '" + quoted + "'";
        return composed.c_str();
    }

    // The quoted text as given to the constructor.
    const std::string& valueText() const { return quoted; }

private:
    std::string quoted;
    mutable std::string composed;
};

// A value that was read but refused by a check (a bound, a missing required argument).
// what() is exactly the message; no option name is ever added.
class OptionCheckError : public boost::program_options::validation_error {
public:
    explicit OptionCheckError(const std::string& message)
        : boost::program_options::validation_error(
              boost::program_options::validation_error::invalid_option_value),
          text(message) {}
    ~OptionCheckError() noexcept override {}

    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

}  // namespace ovra

#endif
