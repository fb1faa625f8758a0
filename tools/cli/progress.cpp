// The dewarp progress line; see progress.h.
#include "progress.h"

namespace nuvrel::tool {

std::string FormatProgress(long long frames, long long total, double seconds) {
    char text[96];
    const double rate = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    if (total > 0) {
        std::snprintf(text, sizeof text, "%lld/%lld frames, %.1f fps", frames, total, rate);
    } else {
        std::snprintf(text, sizeof text, "%lld frames, %.1f fps", frames, rate);
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* stream, long long total)
    : stream_(stream), total_(total), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressLine::Update(long long frames) {
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)) {
        return;
    }
    lastDraw_ = now;
    Draw(frames);
}

void ProgressLine::Finish(long long frames) {
    Draw(frames);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

void ProgressLine::Draw(long long frames) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Trailing blanks wipe what a longer earlier line left behind.
    std::fprintf(stream_, "\rnuvrel dewarp: %s   ", FormatProgress(frames, total_, seconds).c_str());
    std::fflush(stream_);
    drawn_ = true;
}

}  // namespace nuvrel::tool
