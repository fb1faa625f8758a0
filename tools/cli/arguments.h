// Command-line scanning for the nuvrel tool: long options, positional arguments, and the value
// forms the commands share (a frame size "WxH", a count).
//
// Options are "--name value" or "--name=value"; flags take no value. An option may also have a
// one-letter form ("-y"), and "-h" is "--help" for every command that has --help. "--" ends the
// options and a lone "-" is a positional argument (standard input or output). An option given
// twice, an option the command does not know and a missing value are refused: each is a usage
// error with a message; an unknown option names the nearest known ones (DidYouMean).
#ifndef NUVREL_TOOL_ARGUMENTS_H
#define NUVREL_TOOL_ARGUMENTS_H

#include <map>
#include <string>
#include <vector>

namespace nuvrel::tool {

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takesValue;
    char letter = 0;  // the one-letter form, or 0
};

struct Arguments {
    std::map<std::string, std::string> values;  // options with a value, and flags (value "")
    std::vector<std::string> positionals;

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    const std::string& Value(const std::string& name) const { return values.at(name); }
};

// Scans args against the options a command accepts. Returns false with a message in *error.
bool ScanArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options, Arguments* out,
                   std::string* error);

// For a name the user mistyped, as git suggests commands: "; did you mean '--calib'?" naming the
// known names nearest to it (one or two letters apart, counting two exchanged letters as one, or
// the beginning of a longer name), or "" when none is near.
std::string DidYouMean(const std::string& written, const std::vector<std::string>& known);

// "WxH" with two positive decimal numbers (no sign, no blanks), each at most 65536.
bool ParseSize(const std::string& text, int* widthOut, int* heightOut);

// A decimal number within [minimum, maximum], no sign, no blanks.
bool ParseCount(const std::string& text, long long minimum, long long maximum, long long* valueOut);

}  // namespace nuvrel::tool

#endif
