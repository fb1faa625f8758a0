// Runs the nuvrel tool as a user's shell would and keeps what it said: its exit status and its
// standard output and error, read back from files in a scratch directory. Header-only, like
// scratch_files.h, for tests that do not link the test support library.
#ifndef NUVREL_TESTS_SUPPORT_TOOL_RUN_H
#define NUVREL_TESTS_SUPPORT_TOOL_RUN_H

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_files.h"

namespace nuvrel::test {

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// `tool` with `args` (each quoted for the shell), standard input from /dev/null.
inline ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args,
                       const ScratchDirectory& scratch) {
    std::string command = "'" + tool + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + scratch.Path("out.txt") + "' 2>'" + scratch.Path("err.txt") + "' </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(scratch.Path("out.txt"));
    run.err = ReadFile(scratch.Path("err.txt"));
    return run;
}

}  // namespace nuvrel::test

#endif  // NUVREL_TESTS_SUPPORT_TOOL_RUN_H
