#ifndef OVRA_CMDLINE_H
#define OVRA_CMDLINE_H

// The command-line object each program creates once: option groups the option readers fill,
// the required positional arguments, parsing with bound checks, the help screen and the
// version text.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "ovra/typedoption.h"

namespace ovra {

// Required arguments given by position (bare words after the options) or by name.
class ArgumentHolder {
public:
    // caption: heading of the group on the help screen.
    explicit ArgumentHolder(const char* caption);
    ~ArgumentHolder();
    ArgumentHolder(const ArgumentHolder&) = delete;
    ArgumentHolder& operator=(const ArgumentHolder&) = delete;

    // Registers one required argument: name (a plain long name), its value semantic (owned by
    // the group from now on), help text and count (the number of bare words it takes; -1 for
    // all remaining ones, then it must be the last registration). Returns *this for chaining.
    ArgumentHolder& operator()(const char* name, const boost::program_options::value_semantic* s,
                               const char* help, int count);

    // The group printed under the caption.
    const boost::program_options::options_description& group() const { return argumentGroup; }
    // Maps bare words to the names in order of registration.
    const boost::program_options::positional_options_description& positional() const {
        return positionalArguments;
    }
    // The names in order of registration.
    const std::vector<std::string>& names() const { return requiredNames; }

private:
    boost::program_options::options_description argumentGroup;
    boost::program_options::positional_options_description positionalArguments;
    std::vector<std::string> requiredNames;
};

class Cmdline {
public:
    // useConfigFile: offer the "configfile" option; defaultConfigFile: option file read when
    // none is named (empty: none); usageIfNoArgs: answer an empty command line with the help
    // screen. Adds the options help (h), version and, with useConfigFile, configfile.
    explicit Cmdline(bool useConfigFile = false, std::string defaultConfigFile = std::string(),
                     bool usageIfNoArgs = false);
    ~Cmdline();
    Cmdline(const Cmdline&) = delete;
    Cmdline& operator=(const Cmdline&) = delete;

    // Help texts. brief, description and the usage issues are word-wrapped to 78 columns.
    void commandName(const std::string& name);
    void version(const std::string& version, const std::string& contact);
    void brief(const std::string& text);
    void description(const std::string& text);
    // Appends to the brief (or the usage issues) and wraps the whole again; existing line
    // breaks stay.
    void appendBrief(const std::string& text);
    void appendUsageIssues(const std::string& text);
    // Replaces the usage issues by text, wraps them and returns the stored text.
    std::string& usageIssues(const std::string& text);

    // Builds the usage line "Usage: <name> [options]  <arg1>  <arg2> \n", wrapped to 78.
    void constructUsageString(const std::string& invocationName);

    // Parses the command line (argv[0] is the invocation name) and, when one is named, the
    // option file; stores every given or defaulted value into its variable and tests its
    // bounds (a typed option's refusal names it: "Option --name: " + the check's text, see
    // NamedRefusal). Returns 0 to go on; 1 after printing help or version on standard output; 2
    // after an option error (message and option list on standard error), or for an empty
    // command line when usageIfNoArgs is set (help on standard output). Errors that are not
    // option-library errors propagate. Options are declared before the first call; a later
    // call parses another command line from no stored values (variables of options without a
    // default that it does not name keep what they hold).
    int parse(int argc, const char* const* argv);

    // The whole help screen.
    void printUsage(std::ostream& os) const;
    // Usage line, option groups, usage issues and option-file paragraph. Nothing is formatted
    // for a stream that has failed, as no text would reach it.
    void printOptions(std::ostream& os) const;
    // Version text, a newline, contact text, a newline.
    void printVersion(std::ostream& os) const;
    // "Error " + message + "\n\n".
    void printError(const std::string& message, std::ostream& os) const;
    // One group as the option library prints it, with its own description column.
    void output(std::ostream& os, const boost::program_options::options_description& group) const;

    // Raise std::logic_error when options a and b were both given explicitly, or when forWhat
    // was given explicitly and required was not (defaulted values do not count).
    void conflicting_options(const char* a, const char* b) const;
    void option_dependency(const char* forWhat, const char* required) const;

    // What parse stored (given, from the option file, or defaulted).
    const boost::program_options::variables_map& variables() const { return variablesMap; }
    // Name of the option file after parsing.
    const std::string& configFileName() const { return configFile; }

private:
    boost::program_options::options_description allOptions;
    boost::program_options::options_description cmdlineOptions;

public:
    // The programs add their own options here.
    boost::program_options::options_description commonOptions;
    // Read from the command line and the option file, never printed.
    boost::program_options::options_description hiddenOptions;

private:
    boost::program_options::options_description visibleOptions;

public:
    // Required positional arguments ("Required Arguments").
    ArgumentHolder requiredArguments;

private:
    boost::program_options::variables_map variablesMap;
    bool usageIfNoArgs;
    std::string configFile;
    bool useConfigFile;
    std::string versionText;
    std::string contactText;
    std::string usageText;
    std::string usageIssuesText;
    std::string briefText;
    std::string descriptionText;
    std::string commandNameText;
    // The groups of visibleOptions, in printing order (filled by the first parse).
    std::vector<const boost::program_options::options_description*> visibleGroups;
};

// Prints the help screen.
std::ostream& operator<<(std::ostream& os, const Cmdline& cmdline);

}  // namespace ovra

#endif
