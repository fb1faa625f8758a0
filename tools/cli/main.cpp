// The nuvrel command-line tool: picks the command (naming the nearest one for a typing slip),
// answers --help, help COMMAND and --version (with what is built in), and makes a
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

#include "arguments.h"
#include "built_in.h"
#include "commands.h"
#include "nuvrel_version.h"
#include "photo.h"
#include "video.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel COMMAND [OPTIONS]\n"
    "\n"
    "Dewarps what a stereo fisheye camera records, both eyes side by side, into VR180: each eye's\n"
    "180 x 180 degree latitude/longitude view, side by side (or top/bottom).\n"
    "\n"
    "  nuvrel dewarp --calib rig.txt IN.mp4 OUT.mp4         a video into a VR180 video\n"
    "  nuvrel dewarp --calib rig.txt PHOTO.jpg OUT.jpg      a photo (or PHOTO... | DIR OUTDIR)\n"
    "  nuvrel dewarp --calib rig.txt --size WxH IN OUT      raw NV21 frames, from a file or a pipe\n"
    "\n"
    "Commands:\n"
    "  dewarp   dewarp a video, photos or raw NV21 frames with the rig's calibration\n"
    "  check    explain a calibration file: its values, or where and why it is rejected\n"
    "  import   convert an OpenCV or Kalibr stereo fisheye calibration into a calibration file\n"
    "  rig      write a calibration file without a target: nominal lenses, or found in the footage\n"
    "  demo     render a known scene through a sample rig, dewarp it, write pictures\n"
    "  help     show a command's help: nuvrel help COMMAND\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text ('nuvrel help COMMAND' for a command's options)\n"
    "  --version   show the version and what this nuvrel was built with\n"
    "\n"
    "Exit status: 0 success, 1 the job failed, 2 a usage error.\n";

using Command = int (*)(const std::vector<std::string>&);

struct CommandEntry {
    const char* name;
    Command run;
};

constexpr CommandEntry kCommands[] = {
    {"dewarp", RunDewarp},
    {"check", RunCheck},
    {"import", RunImport},
    {"rig", RunRig},
    {"demo", RunDemo},
};

const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandEntry& command : kCommands) {
        names.emplace_back(command.name);
    }
    names.emplace_back("help");
    return names;
}

int UnknownCommand(const std::string& command) {
    return UsageError("", "unknown command '" + command + "'" + DidYouMean(command, CommandNames()));
}

#ifndef NUVREL_HAVE_IMPORT
#define NUVREL_HAVE_IMPORT_BUILT 0
#else
#define NUVREL_HAVE_IMPORT_BUILT 1
#endif

// What this nuvrel was built with, as `ffmpeg -buildconf` lists it: each feature, and for one
// that is not built in, the install-deps group that brings what it needs.
void PrintVersion() {
    struct Feature {
        const char* name;
        bool built;
        const char* with;   // what it is built with
        const char* needs;  // what a build without it lacks
        const char* group;  // the install-deps group that installs that
    };
    const Feature features[] = {
        {"video", VideoSupportBuiltIn(), "FFmpeg's libraries", "FFmpeg's development libraries", "video"},
        {"photos", PhotoSupportBuiltIn(), "FFmpeg's libraries and libjpeg",
         "FFmpeg's and libjpeg's development libraries", "video"},
        {"VR180 photos", PhotoMetadataBuiltIn(), "exiv2", "exiv2's development library", "video"},
        {"import", NUVREL_HAVE_IMPORT_BUILT != 0, "OpenCV's core module and yaml-cpp",
         "OpenCV's core module and yaml-cpp", "import"},
        {"element", NUVREL_BUILT_ELEMENT != 0, "GStreamer (the nuvreldewarp element, built beside this tool)",
         "GStreamer's development files", "gstreamer"},
        {"Python", NUVREL_BUILT_PYTHON != 0, "pybind11 (the nuvrel module, built beside this tool)",
         "pybind11 and Python's headers", "python"},
    };
    std::printf("nuvrel %s\nbuilt in:\n", NUVREL_VERSION_STRING);
    for (const Feature& feature : features) {
        if (feature.built) {
            std::printf("  %-13s yes, with %s\n", feature.name, feature.with);
        } else {
            std::printf("  %-13s no: it needs %s; %s\n", feature.name, feature.needs,
                        InstallAndRebuild(feature.group).c_str());
        }
    }
}

}  // namespace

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
    if (command == "--help" || command == "-h" || (command == "help" && rest.empty())) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (command == "help") {
        // `nuvrel help dewarp` is `nuvrel dewarp --help`.
        const CommandEntry* entry = FindCommand(rest.front());
        if (rest.size() != 1 || entry == nullptr) {
            return rest.size() != 1 ? UsageError("", "help takes one COMMAND") : UnknownCommand(rest.front());
        }
        return entry->run({"--help"});
    }
    if (command == "--version") {
        PrintVersion();
        return kExitSuccess;
    }
    if (const CommandEntry* entry = FindCommand(command)) {
        return entry->run(rest);
    }
    if (command.size() > 1 && command[0] == '-') {
        return UsageError("", "unknown option '" + command + "'" + DidYouMean(command, {"--help", "--version"}));
    }
    return UnknownCommand(command);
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
