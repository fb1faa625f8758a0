// Long-option scanning and the shared value forms; see arguments.h.
#include "arguments.h"

#include <algorithm>
#include <cstddef>

namespace nuvrel::tool {

namespace {

// Turns a command's argument list into named values and positionals, and single texts into counts
// and frame sizes. ScanArguments walks the list once, looks options up by letter or by long name,
// and stops at the first error with a message. For an unknown long name DidYouMean ranks the known
// names by Distance and adds the nearest to that message. Values are stored under the long name
// however the option was written, and no state outlives a call.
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
    // An option that declares 'h' itself has already matched above. A command without a help
    // option gets nullptr here, so -h is unknown to it.
    return letter == 'h' ? FindOption(options, "help") : nullptr;
}

// Edits from one name to the other: letters inserted, removed, replaced, or two neighbours
// exchanged (the optimal string alignment distance), the typing slips of --calb and dewrap.
std::size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b; row 0 and
    // column 0 are pure insertions and removals.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
            // Two exchanged neighbours cost one edit instead of two replacements: "ab" to "ba"
            // takes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(const std::string& written, const std::vector<std::string>& known) {
    // The letters that tell names apart: a leading "--" is common to every option.
    const std::size_t dashes = written.rfind("--", 0) == 0 ? 2 : 0;
    const std::size_t letters = written.size() - dashes;
    // Short names tolerate one slip only, since two edits would turn a three-letter name into
    // almost any other.
    const std::size_t allowed = letters <= 3 ? 1 : 2;
    std::size_t best = allowed + 1;
    std::vector<std::string> nearest;
    for (const std::string& name : known) {
        std::size_t distance = Distance(written, name);
        // A beginning counts as one edit however much is missing: "--str" is three letters short
        // of "--strict", which would exceed the one edit allowed here.
        if (letters >= 3 && name.size() > written.size() && name.compare(0, written.size(), written) == 0) {
            distance = 1;  // the beginning of a longer name
        }
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        // best starts at allowed + 1, so without the second test a name at exactly that distance
        // would be listed.
        if (distance == best && distance <= allowed) {
            nearest.push_back(name);
        }
    }
    if (nearest.empty()) {
        return "";
    }
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        // Three names read "'a', 'b' or 'c'", two read "'a' or 'b'".
        text += (i == 0 ? "'" : i + 1 == nearest.size() ? " or '" : ", '") + nearest[i] + "'";
    }
    return text + "?";
}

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
        std::vector<std::string> known;
        for (const OptionSpec& candidate : options) {
            known.push_back(std::string("--") + candidate.name);
        }
        // A single dash before several letters is refused, not read as a bundle of flags. The
        // suggestion leaves out the value: "-size=8x8" is compared as "-size", one edit from
        // "--size".
        if (!letterForm && (arg.size() < 3 || arg[1] != '-')) {
            *error = "unknown option '" + arg + "'" + DidYouMean(arg.substr(0, arg.find('=')), known);
            return false;
        }
        const std::size_t equals = letterForm ? std::string::npos : arg.find('=');
        const std::string written =
            letterForm ? arg : "--" + arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        const OptionSpec* option = letterForm ? FindLetter(options, arg[1]) : FindOption(options, written.substr(2));
        if (option == nullptr) {
            *error = "unknown option '" + written + "'" + (letterForm ? std::string() : DidYouMean(written, known));
            return false;
        }
        const std::string name = option->name;
        // Because the key is the long name, "-h --help" also counts as given twice.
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
            // Only the first '=' separates, so "--png=a=b" yields "a=b" and "--png=" an empty
            // value.
            out->values[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so a value may begin with '-', as
            // in "--rotate -5,0,0". Advancing i keeps it from being scanned again.
            out->values[name] = args[++i];
        } else {
            *error = "option '--" + name + "' needs a value";
            return false;
        }
    }
    return true;
}

bool ParseCount(const std::string& text, long long minimum, long long maximum, long long* valueOut) {
    // Eighteen digits stay below 10^18, which long long holds, so the sum below cannot overflow.
    // Leading zeros count towards the limit.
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
    // The split is at the first 'x', so "8x8x8" fails on the "8x8" left for the height. The
    // outputs are written only when both numbers pass.
    if (!ParseCount(text.substr(0, x), 1, 65536, &w) || !ParseCount(text.substr(x + 1), 1, 65536, &h)) {
        return false;
    }
    *widthOut = static_cast<int>(w);
    *heightOut = static_cast<int>(h);
    return true;
}

}  // namespace nuvrel::tool
