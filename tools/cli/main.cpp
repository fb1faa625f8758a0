// The nuvrel command-line tool: picks the command, answers --help and --version, and makes a
// closed output pipe or a file over the size limit an ordinary write error (SIGPIPE and SIGXFSZ
// ignored) so that the commands can report it.
//
// The library logs its set-up through __android_log_print; off Android that is the stand-in log
// library, which echoes each line to standard error unless NUVREL_LOG_QUIET is set. The tool sets
// it, so that a run prints only the tool's own lines, and clears it for --verbose.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "nuvrel_version.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel COMMAND [OPTIONS]\n"
    "\n"
    "Dewarps stereo fisheye NV21 frames, both eyes side by side in one frame, into\n"
    "180 x 180 degree latitude/longitude views.\n"
    "\n"
    "Commands:\n"
    "  demo     render a known scene through a sample rig, dewarp it, write pictures\n"
    "  dewarp   dewarp raw NV21 frames from a file or a pipe\n"
    "  check    explain a calibration file: its values, or where and why it is rejected\n"
    "  import   convert an OpenCV or Kalibr stereo fisheye calibration into a calibration file\n"
    "  rig      write a calibration file without a target: nominal lenses, or found in the footage\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text ('nuvrel COMMAND --help' for a command's options)\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 success, 1 the job failed, 2 a usage error.\n";

}  // namespace

int UsageError(const char* command, const std::string& message) {
    const char* space = command[0] != '\0' ? " " : "";
    std::fprintf(stderr, "nuvrel%s%s: %s\nTry 'nuvrel%s%s --help'.\n", space, command, message.c_str(), space,
                 command);
    return kExitUsage;
}

int UsageError(const char* command, const std::string& message, const char* /*usage*/) {
    return UsageError(command, message);
}

void ShowLibraryLog(bool shown) {
    ::setenv("NUVREL_LOG_QUIET", shown ? "0" : "1", 1);
}

int Main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    ShowLibraryLog(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return UsageError("", "no command given");
    }
    const std::string command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (command == "--version") {
        std::printf("nuvrel %s\n", NUVREL_VERSION_STRING);
        return kExitSuccess;
    }
    if (command == "demo") {
        return RunDemo(rest);
    }
    if (command == "dewarp") {
        return RunDewarp(rest);
    }
    if (command == "check") {
        return RunCheck(rest);
    }
    if (command == "import") {
        return RunImport(rest);
    }
    if (command == "rig") {
        return RunRig(rest);
    }
    if (command.size() > 1 && command[0] == '-') {
        return UsageError("", "unknown option '" + command + "'");
    }
    return UsageError("", "unknown command '" + command + "'");
}

}  // namespace nuvrel::tool

int main(int argc, char** argv) {
    const int status = nuvrel::tool::Main(argc, argv);
    // Text on standard output that cannot be written is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "nuvrel: cannot write to standard output: %s\n", std::strerror(errno));
        return status == nuvrel::tool::kExitSuccess ? nuvrel::tool::kExitFailure : status;
    }
    return status;
}
