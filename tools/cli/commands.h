// The nuvrel tool's commands. Each takes the arguments after its name and returns the process's
// exit status: 0 success, 1 the job failed, 2 a usage error.
#ifndef NUVREL_TOOL_COMMANDS_H
#define NUVREL_TOOL_COMMANDS_H

#include <string>
#include <vector>

namespace nuvrel::tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunDemo(const std::vector<std::string>& args);
int RunDewarp(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunImport(const std::vector<std::string>& args);
int RunRig(const std::vector<std::string>& args);


// A usage error: the one line of the message and a hint to the command's --help on standard
// error; returns kExitUsage. The help text itself is shown only when asked for.
int UsageError(const char* command, const std::string& message);
// The same; `usage` is the command's help text, which --help shows.
int UsageError(const char* command, const std::string& message, const char* usage);

// Whether the library's own log lines (its set-up lines on the "QUIL" tag) are echoed to standard
// error. The tool starts with them hidden; --verbose shows them. Call before the library logs.
void ShowLibraryLog(bool shown);

}  // namespace nuvrel::tool

#endif
