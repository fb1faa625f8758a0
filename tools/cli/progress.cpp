// The dewarp progress line; see progress.h.
#include "progress.h"

#include <atomic>
#include <mutex>

namespace nuvrel::tool {

namespace {

// Standard error's progress line, shared by every thread that writes there.
std::mutex lineMutex;
// Read and changed only under lineMutex: Draw sets it, Finish and WriteAboveProgress clear it.
std::FILE* openLine = nullptr;  // the stream with a progress line not yet ended

std::atomic<ProgressWatcher> watcher{nullptr};
std::atomic<void*> watcherContext{nullptr};

// Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as 1:00, never
// 0:60; 3725 prints as 1:02:05. Negative times count as 0.
std::string Clock(double seconds) {
    const long long whole = static_cast<long long>(seconds < 0.0 ? 0.0 : seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

std::string FormatProgress(long long frames, long long total, double seconds) {
    char text[96];
    const double rate = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    if (total > 0) {
        std::snprintf(text, sizeof text, "%lld/%lld frames, %.1f fps, ", frames, total, rate);
    } else {
        std::snprintf(text, sizeof text, "%lld frames, %.1f fps, ", frames, rate);
    }
    std::string line = text + Clock(seconds) + " elapsed";
    // Without a rate there is nothing to divide by, so the ETA is left out. With 120 of 300 frames
    // in 2 s the rate is 60, and the remaining 180 frames give 0:03; frames beyond the total give
    // 0:00.
    if (total > 0 && rate > 0.0) {
        line += ", ETA " + Clock(static_cast<double>(total > frames ? total - frames : 0) / rate);
    }
    return line;
}

void WatchProgress(ProgressWatcher newWatcher, void* context) {
    // The context is stored before the function, so that a thread whose Tell loads the new watcher
    // also finds its context in place.
    watcherContext.store(context);
    watcher.store(newWatcher);
}

bool ProgressWatched() {
    return watcher.load() != nullptr;
}

ProgressLine::ProgressLine(std::FILE* stream, long long total, bool drawn)
    : stream_(stream), total_(total), drawing_(drawn), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressLine::Update(long long frames) {
    const auto now = std::chrono::steady_clock::now();
    // The first update passes at once, as nothing has been drawn or told yet; after that, calls
    // within 250 ms of the last one let through are dropped.
    if ((drawn_ || told_) && now - lastDraw_ < std::chrono::milliseconds(250)) {
        return;
    }
    lastDraw_ = now;
    if (drawing_) {
        Draw(frames);
    }
    Tell(frames);
}

// Skips Update's time limit, so the last frame count reaches the watcher and the line even right
// after a redraw.
void ProgressLine::Finish(long long frames) {
    Tell(frames);
    if (!drawing_) {
        return;
    }
    Draw(frames);
    // Taken only after Draw has returned: Draw locks the same mutex, which is not recursive, so
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(lineMutex);
    std::fputc('\n', stream_);
    std::fflush(stream_);
    openLine = nullptr;
}

void ProgressLine::Tell(long long frames) {
    const ProgressWatcher current = watcher.load();
    if (current != nullptr) {
        current(watcherContext.load(), frames, total_);
        told_ = true;
    }
}

void ProgressLine::Draw(long long frames) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::lock_guard<std::mutex> lock(lineMutex);
    // Trailing blanks wipe what a longer earlier line left behind.
    std::fprintf(stream_, "\rnuvrel dewarp: %s   ", FormatProgress(frames, total_, seconds).c_str());
    std::fflush(stream_);
    drawn_ = true;
    openLine = stream_;
}

void WriteAboveProgress(const std::string& text) {
    std::lock_guard<std::mutex> lock(lineMutex);
    // Only a line open on stderr needs ending here. The next Draw then starts on a fresh row below
    // the message.
    if (openLine == stderr) {
        std::fputc('\n', stderr);
        openLine = nullptr;
    }
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace nuvrel::tool
