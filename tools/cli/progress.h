// The progress line of a long dewarp: frames done, frames per second, the time taken, and with a
// known total the time still to go.
//
// The line is rewritten in place (carriage return) a few times a second and ended with a line
// feed when the job ends, so that it never mixes with the frames on standard output. Messages
// during the job (the tool's notes, FFmpeg's log lines, from any thread) go through
// WriteAboveProgress, which ends a drawn progress line first so that they never glue onto it.
#ifndef NUVREL_TOOL_PROGRESS_H
#define NUVREL_TOOL_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace nuvrel::tool {

// "120/300 frames, 60.0 fps, 0:02 elapsed, ETA 0:03" or, with an unknown total (0),
// "120 frames, 60.0 fps, 0:02 elapsed". Times are M:SS, or H:MM:SS from an hour on.
std::string FormatProgress(long long frames, long long total, double seconds);

// A watcher of a job's progress, for a caller that runs a command inside its own process (the
// Python module): told the frames done and the total (0 when unknown) when the progress line
// would be redrawn and when it ends, on the job's thread, whether or not the line is drawn. One
// per process, set around the command's run.
using ProgressWatcher = void (*)(void* context, long long done, long long total);
void WatchProgress(ProgressWatcher watcher, void* context);  // nullptr: none
bool ProgressWatched();

// `text` and a line feed on standard error, on a line of its own.
void WriteAboveProgress(const std::string& text);

// The progress line, drawn on `stream` when `drawn`; the watcher, if any, is told either way.
class ProgressLine {
public:
    ProgressLine(std::FILE* stream, long long total, bool drawn = true);
    void Update(long long frames);  // redraws at most four times a second
    void Finish(long long frames);  // final figures and the line feed

private:
    void Draw(long long frames);
    void Tell(long long frames);

    std::FILE* stream_;
    long long total_;
    bool drawing_ = true;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    bool told_ = false;
};

}  // namespace nuvrel::tool

#endif
