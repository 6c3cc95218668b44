// The code of ovra/cmdline.h: the command-line object each program creates once.

#include "ovra/cmdline.h"

#include <algorithm>
#include <boost/program_options/parsers.hpp>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "ovra/optionerror.h"
#include "ovra/util.h"

namespace po = boost::program_options;

namespace ovra {

namespace {

const unsigned lineWidth = 80;
const unsigned textWidth = 78;

// Description column of one group: the longest "  name parameter" (at least 23) plus one.
unsigned descriptionColumn(const po::options_description& group) {
    // The column starts at 24 at least; an option whose name formats to 30 characters with a
    // 5-character parameter needs 2 + 30 + 1 + 5 = 38, so its group's descriptions start at column
    // 39.
    std::size_t width = 23;
    for (const auto& opt : group.options()) {
        std::size_t first = 2 + opt->format_name().size() + 1 + opt->format_parameter().size();
        width = std::max(width, first);
    }
    return static_cast<unsigned>(width + 1);
}

// True when vm holds name with a value that was given, not defaulted.
bool givenExplicitly(const po::variables_map& vm, const char* name) {
    // defaulted() is true for values that came from a default, so conflicting_options and
    // option_dependency react only to options the user actually gave.
    auto it = vm.find(name);
    return it != vm.end() && !it->second.defaulted();
}

// The text of an option-library error. The library fills the placeholders of its message
// ("%value%", "%canonical_option%", ...) until none is left, which never ends when an argument
// holds a placeholder itself ("-x%canonical_option%"). For arguments with a '%' the template is
// filled here in one pass, each placeholder once; otherwise the text is the library's own.
// The framework's own errors (a refused value text, a refused value) write their texts without
// the library's template, '%' in the value or not.
struct ErrorText : po::error_with_option_name {
    static std::string of(const po::error& error) {
        // These errors build their text without the library's template, so there is nothing to
        // re-fill.
        if (dynamic_cast<const InvalidOptionValue*>(&error) ||
            dynamic_cast<const OptionCheckError*>(&error))
            return error.what();
        const auto* e = dynamic_cast<const po::error_with_option_name*>(&error);
        if (!e) return error.what();
        // The protected members of the library error are read through a member pointer formed in
        // this derived struct, which works on any error_with_option_name without it being an
        // ErrorText.
        std::map<std::string, std::string> values = e->*(&ErrorText::m_substitutions);
        bool placeholderInArgument = false;
        for (const auto& v : values)
            placeholderInArgument |= v.second.find('%') != std::string::npos;
        // Without a '%' in any argument the library's own expansion ends, so its text is kept.
        if (!placeholderInArgument) return error.what();
        // The canonical name and prefix are otherwise supplied by the library only while it
        // formats, so they are added here.
        values["canonical_option"] = (e->*(&ErrorText::get_canonical_option_name))();
        values["prefix"] = (e->*(&ErrorText::get_canonical_option_prefix))();
        std::string text = e->m_error_template;
        // For each placeholder without a non-empty value, its default pattern is replaced
        // throughout. The search resumes after the inserted text, and an empty pattern is skipped,
        // so the loop cannot run forever.
        for (const auto& d : e->*(&ErrorText::m_substitution_defaults)) {
            if (values.count(d.first) != 0 && !values[d.first].empty()) continue;
            for (std::string::size_type at = text.find(d.second.first);
                 at != std::string::npos && !d.second.first.empty();
                 at = text.find(d.second.first, at + d.second.second.size()))
                text.replace(at, d.second.first.size(), d.second.second);
        }
        std::string out;
        // One left-to-right pass: a "%name%" with a known value is replaced, and scanning resumes
        // after its closing '%'. A '%' inside an inserted value is therefore never examined again.
        // An unknown name copies the '%' and moves on one character.
        for (std::string::size_type i = 0; i < text.size();) {
            const std::string::size_type close =
                text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
            if (close != std::string::npos) {
                const auto v = values.find(text.substr(i + 1, close - i - 1));
                if (v != values.end()) {
                    out += v->second;
                    i = close + 1;
                    continue;
                }
            }
            out += text[i++];
        }
        return out;
    }
};

// Every option that takes a value takes the next word as it, whatever that word looks like.
// The library refuses a next word that is exactly the short form of a registered option
// ("-p -n out": a file named -n; "--ext -h"), while it takes "--help" or "-n3" there. This
// parser, tried before the library's own, hands such a word to the option in front of it:
// "--name" without '=' or "-x" alone, when the option (found as the library finds it) takes a
// value. Everything else, errors included, is left to the library's parsers.
std::vector<po::option> valueLikeAShortOption(const po::options_description& options,
                                              std::vector<std::string>& args) {
    std::vector<po::option> result;
    // An empty result tells the library this parser took nothing, and it goes on with its own
    // styles.
    if (args.size() < 2) return result;
    const std::string& word = args[0];
    const std::string& next = args[1];
    // Only a next word of exactly '-' plus one non-dash character qualifies; "-n3" and "--help"
    // are already accepted as values by the library.
    if (next.size() != 2 || next[0] != '-' || next[1] == '-') return result;
    std::string key;
    // "--name=value" already carries its value, so only the bare long form is taken.
    if (word.size() >= 3 && word[0] == '-' && word[1] == '-') {
        if (word.find('=') != std::string::npos) return result;
        key = word.substr(2);
    } else if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
        key = word;
    } else {
        return result;
    }
    try {
        // With approximate matching, names are found the way the library finds them. A next word
        // that is no registered option is left to the library.
        if (!options.find_nothrow(next, true)) return result;
        const po::option_description* d = options.find_nothrow(key, true);
        // An option taking no tokens is a switch, so the next word stays an option of its own.
        if (!d || d->semantic()->min_tokens() == 0) return result;
    } catch (const po::error&) {
        return result;  // an ambiguous name: the library reports it
    }
    // The pair becomes one option with its value; both original words are kept for the library's
    // messages.
    po::option opt;
    opt.string_key = key;
    opt.value.push_back(next);
    opt.original_tokens.push_back(word);
    opt.original_tokens.push_back(next);
    // Removing the two words consumes them, and the library parses the remaining arguments as
    // usual.
    args.erase(args.begin(), args.begin() + 2);
    result.push_back(opt);
    return result;
}

}  // namespace

ArgumentHolder::ArgumentHolder(const char* caption) : argumentGroup(caption, lineWidth) {}

ArgumentHolder::~ArgumentHolder() {}

// The argument is both an option of the group and the next positional slot, taking count words.
// Its name is recorded as required, and *this is returned so calls can chain.
ArgumentHolder& ArgumentHolder::operator()(const char* name, const po::value_semantic* s,
                                           const char* help, int count) {
    argumentGroup.add_options()(name, s, help);
    positionalArguments.add(name, count);
    requiredNames.push_back(name);
    return *this;
}

Cmdline::Cmdline(bool useConfigFile, std::string defaultConfigFile, bool usageIfNoArgs)
    : allOptions("Allowed options", lineWidth),
      cmdlineOptions("Command line options only", lineWidth),
      commonOptions("Options common to config file and command line", lineWidth),
      hiddenOptions(lineWidth),
      visibleOptions(lineWidth),
      requiredArguments("Required Arguments"),
      usageIfNoArgs(usageIfNoArgs),
      configFile(std::move(defaultConfigFile)),
      useConfigFile(useConfigFile) {
    // help and version are always present; configfile exists only with useConfigFile, bound to
    // configFile and defaulting to the given name.
    cmdlineOptions.add_options()("help,h", "show help screen")(
        "version", "print version number and contact details");
    if (useConfigFile)
        cmdlineOptions.add_options()("configfile", option(&configFile)->defaultValue(configFile),
                                     "options configuration file name");
}

Cmdline::~Cmdline() {}

void Cmdline::commandName(const std::string& name) {
    commandNameText = name;
}

void Cmdline::version(const std::string& version, const std::string& contact) {
    versionText = version;
    contactText = contact;
}

void Cmdline::brief(const std::string& text) {
    briefText = text;
    warptext(briefText, textWidth);
}

void Cmdline::description(const std::string& text) {
    descriptionText = text;
    warptext(descriptionText, textWidth);
}

void Cmdline::appendBrief(const std::string& text) {
    briefText += text;
    warptext(briefText, textWidth);
}

void Cmdline::appendUsageIssues(const std::string& text) {
    usageIssuesText += text;
    warptext(usageIssuesText, textWidth);
}

std::string& Cmdline::usageIssues(const std::string& text) {
    // Passing back the returned reference itself skips the self-copy; the text is wrapped either
    // way.
    if (&text != &usageIssuesText) usageIssuesText = text;
    return warptext(usageIssuesText, textWidth);
}

void Cmdline::constructUsageString(const std::string& invocationName) {
    usageText = "Usage: " + invocationName + " [options] ";
    for (const std::string& name : requiredArguments.names()) usageText += " " + name + " ";
    usageText += "\n";
    warptext(usageText, textWidth);
}

// Returns 0 to continue, 1 after printing help or version, and 2 after printing usage for a bare
// call or an error.
int Cmdline::parse(int argc, const char* const* argv) {
    const std::string invocation = argc > 0 && argv[0] ? argv[0] : "";
    if (commandNameText.empty()) commandNameText = invocation;
    constructUsageString(invocation);

    // The groups are combined on the first call only, so a second parse does not register every
    // option twice.
    if (visibleGroups.empty()) {
        allOptions.add(commonOptions)
            .add(cmdlineOptions)
            .add(hiddenOptions)
            .add(requiredArguments.group());
        visibleOptions.add(commonOptions).add(cmdlineOptions).add(requiredArguments.group());
        visibleGroups = {&commonOptions, &cmdlineOptions, &requiredArguments.group()};
    }
    // Values from an earlier parse must not survive into this one.
    variablesMap.clear();

    // The checks of the typed options name their option in a refusal.
    for (const auto& d : allOptions.options())
        if (const auto* named = dynamic_cast<const NamedRefusal*>(d->semantic().get()))
            named->refusalName(d->canonical_display_name(po::command_line_style::allow_long));

    // argc of 1 means only the program name was given.
    if (usageIfNoArgs && argc == 1) {
        printUsage(std::cout);
        return 2;
    }

    try {
        po::store(po::command_line_parser(argc, argv)
                      .options(allOptions)
                      .positional(requiredArguments.positional())
                      .extra_style_parser([this](std::vector<std::string>& args) {
                          return valueLikeAShortOption(allOptions, args);
                      })
                      .run(),
                  variablesMap);

        // A configfile given on the command line overrides the default. With useConfigFile false,
        // the default name is still read when it is non-empty.
        std::string fileName = configFile;
        if (useConfigFile) {
            auto it = variablesMap.find("configfile");
            if (it != variablesMap.end()) fileName = it->second.as<std::string>();
        }
        if (!fileName.empty()) {
            std::ifstream file(fileName.c_str());
            // A file that cannot be opened is skipped without a message.
            if (file) {
                po::options_description fileOptions(lineWidth);
                fileOptions.add(commonOptions).add(hiddenOptions);
                // store keeps values that are already stored, so a command-line option wins over
                // the same option in the file.
                po::store(po::parse_config_file(file, fileOptions), variablesMap);
            }
        }

        // notify runs once both sources are stored, so bound variables get the final values; its
        // validation errors are caught below.
        po::notify(variablesMap);

        if (variablesMap.count("help")) {
            printUsage(std::cout);
            return 1;
        }
        if (variablesMap.count("version")) {
            printVersion(std::cout);
            return 1;
        }
        // Required arguments are checked only after help and version, so "-h" works without them.
        for (const std::string& name : requiredArguments.names()) {
            if (!variablesMap.count(name)) {
                const po::option_description& d =
                    requiredArguments.group().find(name, false, false, false);
                throw OptionCheckError("missing required argument " + d.format_name());
            }
        }
    } catch (const po::validation_error& e) {
        // validation_error is caught before its base po::error, adding the hint about values and
        // bounds.
        printError(ErrorText::of(e) + "\n\tplease check values and bounds of all options",
                   std::cerr);
        printOptions(std::cerr);
        return 2;
    } catch (const po::error& e) {
        printError(ErrorText::of(e), std::cerr);
        printOptions(std::cerr);
        return 2;
    }
    return 0;
}

void Cmdline::printUsage(std::ostream& os) const {
    os << commandNameText << "\n";
    os << std::string(commandNameText.size(), '=') << "\n";
    if (!briefText.empty())
        os << "\t" << briefText << "\n\n";
    else
        os << "\n";
    if (!descriptionText.empty())
        os << "Description: "
           << "\n"
           << descriptionText << "\n\n";
    printOptions(os);
}

void Cmdline::printOptions(std::ostream& os) const {
    // A stream already in a failed state gets nothing.
    if (!os) return;
    if (!usageText.empty()) os << usageText;
    for (const po::options_description* group : visibleGroups) {
        os << "\n";
        output(os, *group);
    }
    if (!usageIssuesText.empty()) os << "\nUsage Issues:\n" << usageIssuesText << "\n";
    // The paragraph is printed whenever a default file name exists, even without the configfile
    // option.
    if (!configFile.empty()) {
        std::string paragraph =
            "\nThis command also accepts configuration file. Default configuration file name "
            "is '" +
            configFile +
            "'.\nFirst, all options on command line are read, then all options present in "
            "configuration file are read. If there are still some undefined options, the "
            "program substitutes their default values.";
        if (useConfigFile)
            paragraph +=
                "You can also specify configuration\nfile name on command line using "
                "'configfile' option.\n";
        warptext(paragraph, textWidth);
        os << paragraph;
    }
}

void Cmdline::printVersion(std::ostream& os) const {
    os << versionText << "\n" << contactText << "\n";
}

void Cmdline::printError(const std::string& message, std::ostream& os) const {
    os << "Error " << message << "\n\n";
}

void Cmdline::output(std::ostream& os, const po::options_description& group) const {
    group.print(os, descriptionColumn(group));
}

void Cmdline::conflicting_options(const char* a, const char* b) const {
    // The check throws std::logic_error, which parse does not catch, so it is meant to be called
    // by the program after parse has filled variablesMap.
    if (givenExplicitly(variablesMap, a) && givenExplicitly(variablesMap, b))
        throw std::logic_error(std::string("conflicting options: '") + a + "' and '" + b + "'.");
}

// Both conditions count only explicitly given values: a defaulted required option does not satisfy
// the dependency.
void Cmdline::option_dependency(const char* forWhat, const char* required) const {
    if (givenExplicitly(variablesMap, forWhat) && !givenExplicitly(variablesMap, required))
        throw std::logic_error(std::string("Option '") + forWhat + "' requires option '" +
                               required + "'.");
}

std::ostream& operator<<(std::ostream& os, const Cmdline& cmdline) {
    // Streaming a Cmdline prints the full usage screen: title, brief, description and options.
    cmdline.printUsage(os);
    return os;
}

}  // namespace ovra
