// The shake and its correction; see motion_report.h.
#include "motion_report.h"

#include <algorithm>
#include <cmath>

#include "motion/motion_check.h"
#include "motion/stabilisation.h"
#include "picture.h"

namespace nuvrel::tool {
namespace {

// The figures for one axis of one angle series. All are in degrees except the acceleration, and
// all stay 0 for an empty series.
struct Figures {
    double rms = 0.0;
    double largest = 0.0;
    double acceleration = 0.0;  // RMS, degrees per second squared
};

// The RMS is taken about zero, not about the mean, so a steady offset from the reference counts as
// well as the shake. With three or more angles, `times` must hold an entry for each of them, since
// the acceleration reads both by the same index.
Figures FiguresOf(const std::vector<Eigen::Vector3d>& angles, const std::vector<double>& times, int axis) {
    Figures figures;
    double sum = 0.0;
    for (const Eigen::Vector3d& angle : angles) {
        sum += angle(axis) * angle(axis);
        figures.largest = std::max(figures.largest, std::fabs(angle(axis)));
    }
    figures.rms = angles.empty() ? 0.0 : std::sqrt(sum / angles.size());
    double accelerations = 0.0;
    int count = 0;
    // Second difference at each inner frame, for uneven frame times: the slope after minus the
    // slope before, divided by the mean of the two intervals. Angles 0, 1, 0 at 0, 0.1 and 0.2 s
    // have slopes 10 and -10, so the result is -20 / 0.1 = -200. Fewer than three angles leave
    // `count` at 0 and the figure at 0.
    for (std::size_t k = 1; k + 1 < angles.size(); ++k) {
        const double before = times[k] - times[k - 1];
        const double after = times[k + 1] - times[k];
        // Repeated or backward times would divide by zero or turn a slope's sign, so the frame is
        // left out of both the sum and the count.
        if (before <= 0.0 || after <= 0.0) {
            continue;
        }
        const double a =
            ((angles[k + 1](axis) - angles[k](axis)) / after - (angles[k](axis) - angles[k - 1](axis)) / before) /
            (0.5 * (before + after));
        accelerations += a * a;
        ++count;
    }
    figures.acceleration = count > 0 ? std::sqrt(accelerations / count) : 0.0;
    return figures;
}

// Angles unwrapped from frame to frame, so that a pan past 180 degrees does not jump.
void Unwrap(std::vector<Eigen::Vector3d>* angles) {
    // Works in place, in order: frame k - 1 is already unwrapped, so whole turns carry forward.
    // 170, -170, -160 becomes 170, 190, 200. After several turns the gap can exceed 360, hence
    // loops rather than a single correction.
    for (std::size_t k = 1; k < angles->size(); ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            double& value = (*angles)[k](axis);
            const double previous = (*angles)[k - 1](axis);
            while (value - previous > 180.0) {
                value -= 360.0;
            }
            while (value - previous < -180.0) {
                value += 360.0;
            }
        }
    }
}

}  // namespace

// Needs at least one frame, and a view and a turn for each camera orientation.
MotionAngles AnglesOf(const StabilisationPlan& plan) {
    MotionAngles angles;
    const motion::FramePath& frames = plan.frames;
    angles.times = plan.presentationTimes;
    // The conjugate of a unit quaternion is its inverse, so `before` starts at no rotation.
    // `after` is measured from this same camera orientation, not from the first view, which keeps
    // the two series comparable; it may therefore start away from zero.
    const Eigen::Quaterniond first = frames.camera.front();
    for (std::size_t k = 0; k < frames.camera.size(); ++k) {
        angles.before.push_back(motion::YawPitchRoll((first.conjugate() * frames.camera[k]).toRotationMatrix()));
        angles.after.push_back(motion::YawPitchRoll((first.conjugate() * frames.view[k]).toRotationMatrix()));
        // Turns are not unwrapped below, so each one stays as the conversion gives it.
        angles.turn.push_back(motion::YawPitchRoll(frames.turn[k]));
    }
    Unwrap(&angles.before);
    Unwrap(&angles.after);
    return angles;
}

// The plan must hold at least one motion sample and one frame, as the first and last of both are
// read unconditionally.
void PrintMotionFigures(std::FILE* out, const StabilisationPlan& plan, const MotionOptions& options) {
    const motion::MotionData& data = plan.data;
    const std::vector<motion::MotionSample>& samples = motion::PathSamples(data);
    const double start = plan.mounting.VideoTime(samples.front().time);
    const double end = plan.mounting.VideoTime(samples.back().time);
    // n samples span n - 1 intervals: 201 samples over 1 s are 200 Hz. A single sample or an empty
    // span reports 0 instead of dividing by zero.
    const double rate = samples.size() > 1 && end > start ? (samples.size() - 1) / (end - start) : 0.0;
    std::fprintf(out, "Motion: %s (%s), %zu %s samples at %.1f Hz, %zu acceleration samples%s\n", data.name.c_str(),
                 data.format.c_str(), samples.size(), data.gyro.empty() ? "orientation" : "gyro", rate,
                 data.acceleration.size(),
                 data.exposure.empty() ? "" : ", exposure packets (frames taken at the middle of their exposure)");
    std::fprintf(out, "  on the video's time line %.3f s to %.3f s (the [IMU] time offset %.3f ms added)\n", start, end,
                 plan.mounting.timeOffset * 1e3);
    std::fprintf(out, "Video: %zu frames, %.3f s to %.3f s\n", plan.presentationTimes.size(),
                 plan.presentationTimes.front(), plan.presentationTimes.back());
    if (options.smoothing.seconds > 0.0) {
        std::fprintf(out, "Smoothing: %g s (zero phase over the whole file)%s\n", options.smoothing.seconds,
                     options.smoothing.horizon ? ", the horizon levelled" : "");
    } else {
        std::fprintf(out, "Smoothing: 0, the view locked to the first frame's orientation%s\n",
                     options.smoothing.horizon ? ", levelled" : "");
    }
    const MotionAngles angles = AnglesOf(plan);
    std::fprintf(out, "\nAngles from the first frame (degrees), before (camera) and after (view):\n");
    std::fprintf(
        out,
        "          before: RMS  largest   after: RMS  largest   angular acceleration RMS (deg/s^2): before  after\n");
    const char* const names[3] = {"yaw", "pitch", "roll"};
    for (int axis = 0; axis < 3; ++axis) {
        const Figures before = FiguresOf(angles.before, angles.times, axis);
        const Figures after = FiguresOf(angles.after, angles.times, axis);
        std::fprintf(out, "  %-6s  %12.3f %8.3f  %11.3f %8.3f   %44.1f %6.1f\n", names[axis], before.rms,
                     before.largest, after.rms, after.largest, before.acceleration, after.acceleration);
    }
    std::fprintf(out, "Each frame's turn (degrees, as --rotate):\n");
    for (int axis = 0; axis < 3; ++axis) {
        // Only the RMS and largest are printed here; the acceleration would be distorted wherever
        // a turn wraps.
        const Figures turn = FiguresOf(angles.turn, angles.times, axis);
        std::fprintf(out, "  %-6s  RMS %.3f, largest %.3f\n", names[axis], turn.rms, turn.largest);
    }
}

// Draws yaw, pitch and roll as three stacked panels. `degreesPerLine` is set before the picture is
// written, so it holds the grid step even when writing fails.
bool WriteMotionPlot(const std::string& path, const MotionAngles& angles, double* degreesPerLine, std::string* error) {
    constexpr int kWidth = 960;
    constexpr int kPanel = 200;
    constexpr int kMargin = 10;
    const int height = 3 * kPanel + 4 * kMargin;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * height * 3, 255);
    const auto put = [&](int x, int y, const std::uint8_t* colour) {
        if (x >= 0 && x < kWidth && y >= 0 && y < height) {
            std::copy(colour, colour + 3, &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]);
        }
    };
    const double t0 = angles.times.front();
    // At least a millisecond of span, so that a single frame does not make `column` divide by
    // zero.
    const double t1 = std::max(angles.times.back(), t0 + 1e-3);
    const auto column = [&](double t) { return static_cast<int>(std::lround((t - t0) / (t1 - t0) * (kWidth - 1))); };
    static const std::uint8_t kGrid[3] = {220, 220, 220};
    static const std::uint8_t kZero[3] = {120, 120, 120};
    static const std::uint8_t kBefore[3] = {210, 40, 40};
    static const std::uint8_t kAfter[3] = {30, 70, 220};
    // One scale for the three panels: the largest angle, to a round step of degrees per grid line.
    double largest = 0.5;
    for (std::size_t k = 0; k < angles.before.size(); ++k) {
        largest = std::max({largest, angles.before[k].cwiseAbs().maxCoeff(), angles.after[k].cwiseAbs().maxCoeff()});
    }
    // Takes the first step that needs at most four lines on each side of zero: a largest angle of
    // 7 gives step 2, and `half` rounds up to 8. Beyond 360 degrees the step stays at 90 and the
    // lines grow in number.
    double step = 0.1;
    for (double candidate : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 45.0, 90.0}) {
        step = candidate;
        if (largest / candidate <= 4.0) {
            break;
        }
    }
    *degreesPerLine = step;
    const double half = std::ceil(largest / step) * step;
    for (int axis = 0; axis < 3; ++axis) {
        const int top = kMargin + axis * (kPanel + kMargin);
        const auto row = [&](double degrees) {
            // Positive angles go up: `half` lands on the panel's top row, `-half` on its last.
            return top + static_cast<int>(std::lround((0.5 - 0.5 * degrees / half) * (kPanel - 1)));
        };
        for (double s = std::ceil(t0); s <= t1; s += 1.0) {
            for (int y = top; y < top + kPanel; ++y) {
                put(column(s), y, kGrid);
            }
        }
        // Repeated addition of the step drifts slightly; the 1e-9 slack keeps the last line and
        // still recognises zero.
        for (double d = -half; d <= half + 1e-9; d += step) {
            for (int x = 0; x < kWidth; ++x) {
                put(x, row(d), std::fabs(d) < 1e-9 ? kZero : kGrid);
            }
        }
        // Drawn after the grid and in this order, so the corrected curve lies on top where the two
        // meet.
        for (const auto* series : {&angles.before, &angles.after}) {
            const std::uint8_t* colour = series == &angles.before ? kBefore : kAfter;
            for (std::size_t k = 0; k + 1 < series->size(); ++k) {
                // A line from each frame to the next, drawn two pixels thick.
                const int x0 = column(angles.times[k]);
                const int x1 = column(angles.times[k + 1]);
                const int y0 = row((*series)[k](axis));
                const int y1 = row((*series)[k + 1](axis));
                // One step per pixel of the longer side leaves no gaps in steep lines; the minimum
                // of 1 avoids dividing by zero when both frames fall on one pixel.
                const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
                for (int i = 0; i <= steps; ++i) {
                    const int x = x0 + (x1 - x0) * i / steps;
                    const int y = y0 + (y1 - y0) * i / steps;
                    put(x, y, colour);
                    put(x, y + 1, colour);
                }
            }
        }
    }
    return WritePng(path, rgb.data(), kWidth, height, error);
}

}  // namespace nuvrel::tool
