// Long-option scanning and the shared value forms; see arguments.h.
#include "arguments.h"

#include <cstddef>

namespace nuvrel::tool {

namespace {

// Turns a command's arguments into option values and positionals by checking them against the
// command's option table, and parses the number forms that values take. ScanArguments looks an
// option up by letter or long name and stores it under the long name, so both spellings count as
// one option. Values stay text at that stage, and a command passes them to ParseSize or ParseCount
// afterwards.
const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name) {
    for (const OptionSpec& option : options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The long name of a one-letter option: its own letter, or 'h' for help.
const OptionSpec* FindLetter(const std::vector<OptionSpec>& options, char letter) {
    for (const OptionSpec& option : options) {
        if (option.letter == letter) {
            return &option;
        }
    }
    // Reached when no option claims the letter, so an option with its own 'h' wins over help.
    return letter == 'h' ? FindOption(options, "help") : nullptr;
}

}  // namespace

bool ScanArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options, Arguments* out,
                   std::string* error) {
    *out = Arguments{};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            out->positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const bool letterForm = arg.size() == 2 && arg[1] != '-';
        // Letters cannot be bundled or joined to a value: "-yes" and "-y=1" are refused whole.
        if (!letterForm && (arg.size() < 3 || arg[1] != '-')) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        const std::size_t equals = letterForm ? std::string::npos : arg.find('=');
        // For "--size=10x20" the '=' is at 6, so four characters from index 2 give "size"; without
        // '=' the npos count takes the rest.
        const std::string written = letterForm ? arg : "--" + arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        const OptionSpec* option = letterForm ? FindLetter(options, arg[1]) : FindOption(options, written.substr(2));
        if (option == nullptr) {
            *error = "unknown option '" + written + "'";
            return false;
        }
        const std::string name = option->name;
        if (out->Has(name)) {
            *error = "option '--" + name + "' is given twice";
            return false;
        }
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                *error = "option '--" + name + "' takes no value";
                return false;
            }
            out->values[name] = "";
            continue;
        }
        if (equals != std::string::npos) {
            out->values[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so a value may begin with '-', as
            // in "--rotate -10,0,0"; the increment keeps it from being scanned again.
            out->values[name] = args[++i];
        } else {
            *error = "option '--" + name + "' needs a value";
            return false;
        }
    }
    return true;
}

bool ParseCount(const std::string& text, long long minimum, long long maximum, long long* valueOut) {
    // Eighteen digits stay below the long long limit, so the sum below cannot overflow. Leading
    // zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    *valueOut = value;
    return true;
}

bool ParseSize(const std::string& text, int* widthOut, int* heightOut) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    long long w = 0;
    long long h = 0;
    // "1920x1080" splits at index 4. A second 'x' lands in the height part and fails there as a
    // non-digit. Both numbers are parsed before either output is written, so a refusal leaves the
    // outputs as they were.
    if (!ParseCount(text.substr(0, x), 1, 65536, &w) || !ParseCount(text.substr(x + 1), 1, 65536, &h)) {
        return false;
    }
    *widthOut = static_cast<int>(w);
    *heightOut = static_cast<int>(h);
    return true;
}

}  // namespace nuvrel::tool
