#ifndef OVRA_OPTIONERROR_H
#define OVRA_OPTIONERROR_H

// The two option errors of the option framework. Both derive from the option library's
// validation error, so Cmdline::parse reports them with the hint to check values and bounds.
// Their texts are kept apart from the library's message templates: user text never goes
// through the library's placeholder substitution.

#include <boost/program_options/errors.hpp>
#include <string>

namespace ovra {

// A value text that cannot be read as a value of the option's type. text is the value as
// given, which the message quotes; reason, when not empty, says why it was refused and follows
// the quoted text in parentheses. what() gives
// "in option '<long name>': invalid option value '<text>' (<reason>)" once the option library
// has named the option while storing it, and "invalid option value '<text>' (<reason>)" before
// (without " (<reason>)" when there is no reason).
class InvalidOptionValue : public boost::program_options::invalid_option_value {
public:
    explicit InvalidOptionValue(const std::string& text, const std::string& reason = std::string())
        : boost::program_options::invalid_option_value(text), quoted(text), why(reason) {}
    ~InvalidOptionValue() noexcept override {}

    const char* what() const noexcept override {
        std::string option;
        auto it = m_substitutions.find("option");
        if (it != m_substitutions.end()) option = it->second;
        composed.clear();
        if (!option.empty()) composed = "in option '" + option + "': ";
        composed += "invalid option value '" + quoted + "'";
        if (!why.empty()) composed += " (" + why + ")";
        return composed.c_str();
    }

    // The value text as given to the constructor.
    const std::string& valueText() const { return quoted; }
    // Why it was refused; empty when no reason was given.
    const std::string& reason() const { return why; }

private:
    std::string quoted;
    std::string why;
    mutable std::string composed;
};

// A value that was read but refused by a check (a bound, an empty list, a missing required
// argument). what() is exactly the message: the option library adds no option name to it (the
// checks name their option themselves, see NamedRefusal).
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

// The option name that a check's refusal starts with. Cmdline::parse tells every value
// semantic deriving from it the name of its option before the command line is read; a refusal
// then reads "Option " + name + ": " + the check's text, and the text alone while no name was
// given (a value checked outside a command line).
class NamedRefusal {
public:
    virtual ~NamedRefusal() {}

    // Sets the name as the user writes it ("--cellsize"). Const: the option library holds the
    // value semantics as constant objects.
    void refusalName(const std::string& name) const { shownName = name; }

protected:
    // text, preceded by "Option <name>: " once a name is set.
    std::string refusal(const std::string& text) const {
        return shownName.empty() ? text : "Option " + shownName + ": " + text;
    }

private:
    mutable std::string shownName;
};

}  // namespace ovra

#endif
