// nuvrel dewarp --stabilize against a clip whose truth is known.
//
// A still scene (Gaussian markers on grey, an equirectangular picture) is rendered through an
// ideal 180-degree equidistant fisheye per frame by FFmpeg's v360 filter, turned per frame by a
// known smooth shake of a few degrees (sendcmd), both eyes alike, 256 x 256 each, 60 frames at 30
// frames a second, encoded losslessly. The camera's motion is made from the same turns: a gyro at
// 200 Hz with noise, in an inertial unit turned in the rig and with its clock 23 ms ahead of the
// video's, as the calibration's [IMU] section says; written as a GCSV log, a CSV log and a CAMM
// track in an MP4 (written here with libavformat: the muxer has no CAMM sample entry of its own,
// so the track is written with GoPro's metadata entry, whose box is the same size, and renamed).
//
// With --smooth 0 the output is locked to the first frame, so every marker must stay where it is
// in the first output frame: within 0.05 degrees RMS and 0.15 degrees at most, from each source;
// with the [IMU] time offset left out the residual must be clearly larger. With --smooth 1 the
// markers' angular acceleration must fall far below the plain dewarp's. The bad-data table checks
// that data that cannot be used is refused before any output, with its line and reason.
//
// v360's turns: yaw, pitch and roll as --rotate names them, a frame turned by
// R_y(yaw) R_x(pitch) R_z(roll) (a view direction d shows the scene's direction V d); a command
// multiplies the current turn on the right by the command's turn. The frame's camera orientation
// is therefore V itself.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "motion/stabilisation.h"
#include "stereo/view_rotation.h"
#include "support/scratch_files.h"

namespace nuvrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr int kEye = 256;
constexpr int kFrames = 60;
constexpr double kFps = 30.0;
constexpr double kGyroRate = 200.0;
constexpr double kOffsetMs = -23.0;  // the unit's clock runs 23 ms ahead: video time = its time - 0.023
const double kImuOrientation[3] = {0.3, -0.2, 0.5};

const std::string kTool = NUVREL_TOOL_BINARY;

// The camera's turn at video time t: yaw, pitch, roll in degrees.
Eigen::Vector3d ShakeAngles(double t) {
    return Eigen::Vector3d(3.0 * std::sin(2 * kPi * 1.1 * t) + 2.0 * std::sin(2 * kPi * 2.7 * t + 0.5),
                           2.5 * std::sin(2 * kPi * 1.7 * t + 1.0),
                           2.0 * std::sin(2 * kPi * 0.9 * t + 2.0) + 1.5 * std::sin(2 * kPi * 3.1 * t));
}

Eigen::Matrix3d Camera(double t) {
    const Eigen::Vector3d a = ShakeAngles(t);
    return stereo::ViewRotationMatrix(stereo::ViewRotation{a.x(), a.y(), a.z()});
}

// The body rate in the camera frame: C^T dC/dt, by central differences.
Eigen::Vector3d CameraRate(double t) {
    const double h = 1e-5;
    const Eigen::AngleAxisd step(Camera(t - h).transpose() * Camera(t + h));
    return step.angle() * step.axis() / (2 * h);
}

Eigen::Matrix3d ImuToCamera() {
    const Eigen::Vector3d v(kImuOrientation[0], kImuOrientation[1], kImuOrientation[2]);
    return Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix();
}

struct ImuSample {
    double time;                   // the unit's clock
    Eigen::Vector3d gyro;          // radians per second, unit frame
    Eigen::Vector3d acceleration;  // metres per second squared, unit frame
    Eigen::Vector3d orientation;   // angle-axis, the unit's frame to the scene's
};

std::vector<ImuSample> ImuSamples() {
    std::mt19937 random(31);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<ImuSample> samples;
    const Eigen::Matrix3d toImu = ImuToCamera().transpose();
    for (int i = 0; i <= static_cast<int>(2.2 * kGyroRate); ++i) {
        const double time = i / kGyroRate;
        const double video = time + kOffsetMs * 1e-3;
        const Eigen::Vector3d rate =
            toImu * CameraRate(video) + Eigen::Vector3d(noise(random), noise(random), noise(random));
        // At rest the unit reads the specific force, up: the scene's -y.
        const Eigen::Vector3d up = toImu * (Camera(video).transpose() * Eigen::Vector3d(0, -9.80665, 0));
        // A view direction d is the unit's M^T d, which the unit's orientation O = C M turns into the scene.
        const Eigen::AngleAxisd orientation(Camera(video) * ImuToCamera());
        samples.push_back({time, rate, up, orientation.angle() * orientation.axis()});
    }
    return samples;
}

std::string Rig(double offsetMs) {
    std::string camera = "size_x: 256\nsize_y: 256\nfocal_length: " + std::to_string(kEye / kPi) +
                         "\nprincipal_point: [127.5, 127.5]\npixel_aspect_ratio: 1\nradial_distortion: [0, 0, 0]\n"
                         "tangential_distortion: [0, 0]\n";
    char imu[160];
    std::snprintf(imu, sizeof imu, "[IMU]\ntime_offset_in_ms: %g\norientation: %g %g %g\n", offsetMs,
                  kImuOrientation[0], kImuOrientation[1], kImuOrientation[2]);
    return "[Left]\n" + camera + "position: [0, 0, 0]\norientation: [0, 0, 0]\n\n[Right]\n" + camera +
           "position: [0.064, 0, 0]\norientation: [0, 0, 0]\n\n" + imu;
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The markers: every 20 degrees from -60 to 60 across and -40 to 40 up, Gaussian of 1.5 degrees.
void WriteScene(const std::string& path) {
    const int width = 1440;
    const int height = 720;
    std::vector<double> picture(static_cast<std::size_t>(width) * height, 50.0);
    for (int lon = -60; lon <= 60; lon += 20) {
        for (int lat = -40; lat <= 40; lat += 20) {
            const Eigen::Vector3d centre(std::cos(lat * kDegree) * std::sin(lon * kDegree), -std::sin(lat * kDegree),
                                         std::cos(lat * kDegree) * std::cos(lon * kDegree));
            const int cx = static_cast<int>((lon / 360.0 + 0.5) * width);
            const int cy = static_cast<int>((0.5 - lat / 180.0) * height);
            for (int y = std::max(0, cy - 40); y < std::min(height, cy + 40); ++y) {
                for (int x = cx - 60; x < cx + 60; ++x) {
                    const double plon = ((x + 0.5) / width - 0.5) * 2 * kPi;
                    const double plat = (0.5 - (y + 0.5) / height) * kPi;
                    const Eigen::Vector3d d(std::cos(plat) * std::sin(plon), -std::sin(plat),
                                            std::cos(plat) * std::cos(plon));
                    const double angle = std::acos(std::clamp(d.dot(centre), -1.0, 1.0)) / kDegree;
                    picture[static_cast<std::size_t>(y) * width + x] += 170.0 * std::exp(-0.5 * angle * angle / 2.25);
                }
            }
        }
    }
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (double value : picture) {
        bytes.push_back(static_cast<char>(std::lround(std::min(255.0, value))));
    }
    test::WriteFile(path, bytes);
}

// sendcmd's script: frame 0's turn in the filter's options, then each frame's turn from the last.
std::string Commands(Eigen::Vector3d* first) {
    *first = ShakeAngles(0.0);
    std::string script;
    for (int k = 1; k < kFrames; ++k) {
        const Eigen::Vector3d step = motion::YawPitchRoll(Camera((k - 1) / kFps).transpose() * Camera(k / kFps));
        char line[200];
        std::snprintf(line, sizeof line, "%.6f v360 yaw %.9f, v360 pitch %.9f, v360 roll %.9f;\n", (k - 0.5) / kFps,
                      step.x(), step.y(), step.z());
        script += line;
    }
    return script;
}

// The video with a CAMM track of the samples: packets of the types given (0 orientation, 2 gyro,
// 3 acceleration).
bool WriteCammVideo(const std::string& video, const std::vector<ImuSample>& samples, const std::vector<int>& types,
                    const std::string& path) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, video.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0) {
        return false;
    }
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str());
    AVStream* picture = avformat_new_stream(output, nullptr);
    avcodec_parameters_copy(picture->codecpar, input->streams[0]->codecpar);
    picture->codecpar->codec_tag = 0;
    picture->time_base = input->streams[0]->time_base;
    AVStream* track = avformat_new_stream(output, nullptr);
    track->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    track->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    track->codecpar->codec_tag = MKTAG('g', 'p', 'm', 'd');
    track->time_base = AVRational{1, 1000};
    av_dict_set(&track->metadata, "handler_name", "CameraMetadataMotionHandler", 0);
    if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0) {
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        av_packet_rescale_ts(packet, input->streams[0]->time_base, picture->time_base);
        packet->stream_index = 0;
        av_interleaved_write_frame(output, packet);
    }
    for (const ImuSample& sample : samples) {
        for (int type : types) {
            const Eigen::Vector3d& value = type == 0   ? sample.orientation
                                           : type == 2 ? sample.gyro
                                                       : sample.acceleration;
            av_new_packet(packet, 16);
            const std::uint8_t header[4] = {0, 0, static_cast<std::uint8_t>(type), 0};
            std::memcpy(packet->data, header, 4);
            for (int axis = 0; axis < 3; ++axis) {
                const float number = static_cast<float>(value(axis));
                std::memcpy(packet->data + 4 + 4 * axis, &number, 4);  // little-endian here, as CAMM's
            }
            packet->pts = packet->dts = std::llround(sample.time * 1000.0);
            packet->duration = 5;
            packet->stream_index = 1;
            av_interleaved_write_frame(output, packet);
        }
    }
    av_packet_free(&packet);
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    // GoPro's sample entry ("gpmd", 20 bytes) becomes CAMM's.
    std::string bytes = test::ReadFile(path);
    const std::string entry("\0\0\0\x14gpmd", 8);
    const std::size_t at = bytes.find(entry);
    if (at == std::string::npos) {
        return false;
    }
    bytes.replace(at + 4, 4, "camm");
    test::WriteFile(path, bytes);
    return true;
}

// The left eye's luma of each raw side-by-side NV21 output frame.
std::vector<std::vector<std::uint8_t>> LeftEyes(const std::string& path) {
    const std::string bytes = test::ReadFile(path);
    const std::size_t frameBytes = 2 * kEye * kEye * 3 / 2;
    std::vector<std::vector<std::uint8_t>> eyes;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        std::vector<std::uint8_t> eye(kEye * kEye);
        for (int row = 0; row < kEye; ++row) {
            std::memcpy(&eye[row * kEye], bytes.data() + at + static_cast<std::size_t>(row) * 2 * kEye, kEye);
        }
        eyes.push_back(eye);
    }
    return eyes;
}

struct Point {
    double x;
    double y;
};

// The markers' centroids around each start point (within 6 pixels, above the grey).
std::vector<Point> Centroids(const std::vector<std::uint8_t>& eye, const std::vector<Point>& around) {
    std::vector<Point> found;
    for (const Point& start : around) {
        double sum = 0, sx = 0, sy = 0;
        for (int y = static_cast<int>(start.y) - 6; y <= static_cast<int>(start.y) + 6; ++y) {
            for (int x = static_cast<int>(start.x) - 6; x <= static_cast<int>(start.x) + 6; ++x) {
                const double weight = std::max(0.0, eye[y * kEye + x] - 60.0);
                sum += weight;
                sx += weight * x;
                sy += weight * y;
            }
        }
        found.push_back(sum > 0 ? Point{sx / sum, sy / sum} : start);
    }
    return found;
}

// The markers of the first frame: the brightest pixel of each, refined twice.
std::vector<Point> Markers(const std::vector<std::uint8_t>& eye) {
    std::vector<Point> peaks;
    for (int y = 10; y < kEye - 10; ++y) {
        for (int x = 10; x < kEye - 10; ++x) {
            const std::uint8_t value = eye[y * kEye + x];
            bool peak = value > 150;
            for (int dy = -4; dy <= 4 && peak; ++dy) {
                for (int dx = -4; dx <= 4 && peak; ++dx) {
                    const std::uint8_t other = eye[(y + dy) * kEye + x + dx];
                    peak = other < value || (other == value && (dy > 0 || (dy == 0 && dx >= 0)));
                }
            }
            if (peak) {
                peaks.push_back({static_cast<double>(x), static_cast<double>(y)});
            }
        }
    }
    return Centroids(eye, Centroids(eye, peaks));
}

// How far a marker moved, in degrees of the output's latitude/longitude grid.
double Degrees(const Point& from, const Point& to) {
    const double perPixel = 180.0 / kEye;
    const double latitude = (kEye / 2.0 - from.y) * perPixel * kDegree;
    const double across = (to.x - from.x) * perPixel * std::cos(latitude);
    const double down = (to.y - from.y) * perPixel;
    return std::hypot(across, down);
}

struct Residual {
    double rms = 0;
    double largest = 0;
    std::size_t markers = 0;
};

// The markers' moves from the first output frame, over every frame.
Residual Stillness(const std::string& output, int frames = kFrames) {
    const auto eyes = LeftEyes(output);
    Residual residual;
    if (eyes.size() != static_cast<std::size_t>(frames)) {
        residual.rms = residual.largest = 1e9;
        return residual;
    }
    const std::vector<Point> first = Markers(eyes[0]);
    residual.markers = first.size();
    double sum = 0;
    int count = 0;
    for (const auto& eye : eyes) {
        const std::vector<Point> now = Centroids(eye, first);
        for (std::size_t m = 0; m < first.size(); ++m) {
            const double moved = Degrees(first[m], now[m]);
            sum += moved * moved;
            residual.largest = std::max(residual.largest, moved);
            ++count;
        }
    }
    residual.rms = std::sqrt(sum / count);
    return residual;
}

// RMS angular acceleration (degrees per second squared) of the markers near the view's centre.
double MarkerAcceleration(const std::string& output) {
    const auto eyes = LeftEyes(output);
    std::vector<Point> markers;
    for (const Point& point : Markers(eyes.at(0))) {
        if (std::fabs(point.x - kEye / 2.0) < 40 && std::fabs(point.y - kEye / 2.0) < 40) {
            markers.push_back(point);
        }
    }
    std::vector<std::vector<Point>> tracks;
    std::vector<Point> last = markers;
    for (const auto& eye : eyes) {
        last = Centroids(eye, last);  // followed from frame to frame
        tracks.push_back(last);
    }
    double sum = 0;
    int count = 0;
    for (std::size_t k = 1; k + 1 < tracks.size(); ++k) {
        for (std::size_t m = 0; m < markers.size(); ++m) {
            const Point& a = tracks[k - 1][m];
            const Point& b = tracks[k][m];
            const Point& c = tracks[k + 1][m];
            // The second difference, measured at the marker's own latitude.
            const Point second{b.x + a.x - 2 * b.x + c.x, b.y + a.y - 2 * b.y + c.y};
            const double degrees = Degrees(b, second) * kFps * kFps;
            sum += degrees * degrees;
            ++count;
        }
    }
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

class StabilisationTruth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Shell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q v360") != 0) {
            return;
        }
        scratch_ = new test::ScratchDirectory("nuvrel_stabilise");
        WriteScene(Path("scene.pgm"));
        Eigen::Vector3d first;
        test::WriteFile(Path("turns.txt"), Commands(&first));
        char filter[512];
        std::snprintf(filter, sizeof filter,
                      "[0]sendcmd=f=%s,v360=input=e:output=fisheye:h_fov=180:v_fov=180:w=%d:h=%d:yaw=%.9f:pitch=%.9f:"
                      "roll=%.9f,format=gray,split[a][b];[a][b]hstack,format=yuv420p",
                      Path("turns.txt").c_str(), kEye, kEye, first.x(), first.y(), first.z());
        if (Shell("ffmpeg -v error -y -loop 1 -framerate 30 -i " + Path("scene.pgm") +
                  " -frames:v 60 -filter_complex '" + filter + "' -c:v libx264 -qp 0 -bf 0 " + Path("shaky.mp4")) !=
            0) {
            return;
        }
        const std::vector<ImuSample> samples = ImuSamples();
        std::string gcsv =
            "GYROFLOW IMU LOG\nversion,1.3\nid,nuvrel_test\norientation,XYZ\ntscale,0.001\ngscale,0.0001\n"
            "ascale,0.001\nt,gx,gy,gz,ax,ay,az\n";
        std::string csv = "t,gx,gy,gz,ax,ay,az\n";
        for (const ImuSample& s : samples) {
            char line[256];
            std::snprintf(line, sizeof line, "%ld,%ld,%ld,%ld,%ld,%ld,%ld\n", std::lround(s.time * 1000),
                          std::lround(s.gyro.x() / 1e-4), std::lround(s.gyro.y() / 1e-4),
                          std::lround(s.gyro.z() / 1e-4), std::lround(s.acceleration.x() / 9.80665e-3),
                          std::lround(s.acceleration.y() / 9.80665e-3), std::lround(s.acceleration.z() / 9.80665e-3));
            gcsv += line;
            std::snprintf(line, sizeof line, "%.4f,%.9g,%.9g,%.9g,%.6g,%.6g,%.6g\n", s.time, s.gyro.x(), s.gyro.y(),
                          s.gyro.z(), s.acceleration.x(), s.acceleration.y(), s.acceleration.z());
            csv += line;
        }
        test::WriteFile(Path("motion.gcsv"), gcsv);
        test::WriteFile(Path("motion.csv"), csv);
        test::WriteFile(Path("rig.txt"), Rig(kOffsetMs));
        test::WriteFile(Path("rig-no-offset.txt"), Rig(0.0));
        ready_ = WriteCammVideo(Path("shaky.mp4"), samples, {2, 3}, Path("camm.mp4")) &&
                 WriteCammVideo(Path("shaky.mp4"), samples, {0}, Path("camm-orientation.mp4"));
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) {
            GTEST_SKIP() << "ffmpeg with the v360 filter is needed to make the clip";
        }
    }

    static std::string Path(const std::string& name) { return scratch_->Path(name); }

    // nuvrel dewarp with `options` into OUT (raw frames); its exit status; stderr in err.txt.
    static int Dewarp(const std::string& options, const std::string& in, const std::string& out) {
        return Shell(kTool + " dewarp " + options + " -y " + in + " " + out + " 2>" + Path("err.txt"));
    }

    static test::ScratchDirectory* scratch_;
    static bool ready_;
};

test::ScratchDirectory* StabilisationTruth::scratch_ = nullptr;
bool StabilisationTruth::ready_ = false;

TEST_F(StabilisationTruth, LockedViewKeepsTheSceneStillFromEachSource) {
    const struct {
        const char* name;
        std::string options;
        std::string input;
    } sources[] = {
        {"GCSV", "--motion " + Path("motion.gcsv"), Path("shaky.mp4")},
        {"CSV", "--motion " + Path("motion.csv"), Path("shaky.mp4")},
        {"CAMM", "", Path("camm.mp4")},
        {"CAMM-orientation", "", Path("camm-orientation.mp4")},
    };
    for (const auto& source : sources) {
        const std::string out = Path(std::string("locked-") + source.name + ".nv21");
        ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --stabilize --smooth 0 " + source.options, source.input, out),
                  0)
            << source.name << ": " << test::ReadFile(Path("err.txt"));
        const Residual residual = Stillness(out);
        std::printf("%s: %zu markers, residual %.4f degrees RMS, %.4f largest\n", source.name, residual.markers,
                    residual.rms, residual.largest);
        EXPECT_GE(residual.markers, 30u) << source.name;
        EXPECT_LT(residual.rms, 0.05) << source.name;
        EXPECT_LT(residual.largest, 0.15) << source.name;
    }
    // The clip itself moves, and without the [IMU] time offset the lock is clearly worse.
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt"), Path("shaky.mp4"), Path("plain.nv21")), 0);
    const Residual plain = Stillness(Path("plain.nv21"));
    ASSERT_EQ(Dewarp("--calib " + Path("rig-no-offset.txt") + " --stabilize --smooth 0 --motion " + Path("motion.csv"),
                     Path("shaky.mp4"), Path("no-offset.nv21")),
              0);
    const Residual withoutOffset = Stillness(Path("no-offset.nv21"));
    std::printf("plain dewarp: %.3f degrees RMS; without the time offset: %.4f RMS, %.4f largest\n", plain.rms,
                withoutOffset.rms, withoutOffset.largest);
    EXPECT_GT(plain.rms, 2.0);
    EXPECT_GT(withoutOffset.rms, 0.25);
}

TEST_F(StabilisationTruth, LocksACutToItsOwnFirstFrame) {
    // --ss 0.5 -t 1: frames 15 to 44; the view locks to frame 15's orientation.
    ASSERT_EQ(
        Dewarp("--calib " + Path("rig.txt") + " --stabilize --smooth 0 --ss 0.5 -t 1 --motion " + Path("motion.gcsv"),
               Path("shaky.mp4"), Path("cut.nv21")),
        0)
        << test::ReadFile(Path("err.txt"));
    const Residual residual = Stillness(Path("cut.nv21"), 30);
    EXPECT_LT(residual.rms, 0.05);
    EXPECT_LT(residual.largest, 0.15);
    // Its first frame is not turned: the markers are where the plain dewarp of that frame has them.
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --ss 0.5 -t 1", Path("shaky.mp4"), Path("plain-cut.nv21")), 0);
    const std::vector<Point> plain = Markers(LeftEyes(Path("plain-cut.nv21")).at(0));
    const std::vector<Point> stabilised = Centroids(LeftEyes(Path("cut.nv21")).at(0), plain);
    double largest = 0.0;
    for (std::size_t m = 0; m < plain.size(); ++m) {
        largest = std::max(largest, Degrees(plain[m], stabilised[m]));
    }
    EXPECT_LT(largest, 0.05);
}

TEST_F(StabilisationTruth, SmoothedPathHasFarLessAngularAcceleration) {
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt"), Path("shaky.mp4"), Path("plain.nv21")), 0);
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --stabilize --smooth 1 --motion " + Path("motion.gcsv"),
                     Path("shaky.mp4"), Path("smooth.nv21")),
              0)
        << test::ReadFile(Path("err.txt"));
    const double shaky = MarkerAcceleration(Path("plain.nv21"));
    const double smooth = MarkerAcceleration(Path("smooth.nv21"));
    std::printf("angular acceleration of the scene: %.1f deg/s^2 plain, %.1f with --smooth 1\n", shaky, smooth);
    EXPECT_LT(smooth, 0.1 * shaky);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Where the n-th `separator` of a line is (its length when it has fewer).
std::size_t Nth(const std::string& line, char separator, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = line.find(separator, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) {
            return line.size();
        }
    }
    return at;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(StabilisationTruth, RefusesMotionDataThatCannotBeUsedBeforeAnyOutput) {
    const std::vector<std::string> csv = Lines(test::ReadFile(Path("motion.csv")));
    const auto edited = [&](const std::function<void(std::vector<std::string>&)>& edit) {
        std::vector<std::string> lines = csv;
        edit(lines);
        return Joined(lines);
    };
    // Line n of the file is lines[n - 1]; the sample at t = i / 200 is on line i + 2.
    const struct {
        const char* name;
        std::string text;
        std::string options;
        int status;
        std::string message;  // a part of standard error
    } cases[] = {
        {"not a number", edited([](auto& l) { l[40] = "0.1950,nan,0,0,0,-9.8,0"; }), "", 1,
         "motion.csv:41: 'nan' is not a finite number"},
        {"duplicate time", edited([](auto& l) { l[60] = l[59]; }), "", 1,
         "motion.csv:61: the same time as the gyro sample before it, 0.290 s (a duplicate sample)"},
        {"time goes back", edited([](auto& l) { std::swap(l[80], l[81]); }), "", 1,
         "motion.csv:82: the time goes back, from 0.400 s to 0.395 s"},
        {"gap too long", edited([](auto& l) { l.erase(l.begin() + 100, l.begin() + 130); }), "", 1,
         "motion.csv:101: a gap of 0.155 s in the motion, from 0.490 s to 0.645 s"},
        {"short gap", edited([](auto& l) { l.erase(l.begin() + 100, l.begin() + 110); }), "", 0,
         "note: " + Path("bad.csv") + ": a gap of 0.055 s at line 101 (0.490 s), bridged"},
        {"no samples over the video", "t,gx,gy,gz\n100,0,0,0\n100.005,0,0,0\n", "", 1,
         "no samples over the video's time"},
        {"unreadable header", edited([](auto& l) { l[0] = "time,x,y,z,ax,ay,az"; }), "", 1,
         "motion.csv:1: not a motion log"},
        {"remapped axes", "GYROFLOW IMU LOG\norientation,yXZ\nt,gx,gy,gz\n0,0,0,0\n", "", 1,
         "motion.csv:2: the logger's orientation 'yXZ'"},
        {"horizon without gravity", edited([](auto& l) {
             for (std::string& line : l) {
                 line = line.substr(0, line.find(",a") != std::string::npos ? line.find(",a") : Nth(line, ',', 4));
             }
         }),
         "--horizon", 1,
         "--horizon needs gravity from the accelerometer: " + Path("bad.csv") + " has no acceleration samples"},
    };
    for (const auto& c : cases) {
        test::WriteFile(Path("bad.csv"), c.text);
        std::remove(Path("bad-out.nv21").c_str());
        const int status =
            Dewarp("--calib " + Path("rig.txt") + " --stabilize " + c.options + " --motion " + Path("bad.csv"),
                   Path("shaky.mp4"), Path("bad-out.nv21"));
        std::string err = test::ReadFile(Path("err.txt"));
        // Messages name the file as given; the table's "motion.csv" stands for it.
        for (std::size_t at; (at = err.find(Path("bad.csv") + ":")) != std::string::npos;) {
            err.replace(at, Path("bad.csv").size(), "motion.csv");
        }
        std::string message = c.message;
        EXPECT_EQ(status, c.status) << c.name << ": " << err;
        EXPECT_TRUE(err.find(message) != std::string::npos ||
                    test::ReadFile(Path("err.txt")).find(message) != std::string::npos)
            << c.name << ": " << err;
        EXPECT_EQ(test::ReadFile(Path("bad-out.nv21")).empty(), c.status != 0) << c.name;
    }
}

TEST_F(StabilisationTruth, CheckAndDryRunShowTheShakeAndTheCorrection) {
    const std::string check = kTool + " check --calib " + Path("rig.txt") + " --motion " + Path("motion.csv") +
                              " --png " + Path("plot.png") + " " + Path("shaky.mp4") + " >" + Path("out.txt") + " 2>&1";
    ASSERT_EQ(Shell(check), 0) << test::ReadFile(Path("out.txt"));
    const std::string figures = test::ReadFile(Path("out.txt"));
    EXPECT_NE(figures.find("accepted: " + Path("motion.csv")), std::string::npos) << figures;
    EXPECT_NE(figures.find("441 gyro samples at 200.0 Hz"), std::string::npos) << figures;
    EXPECT_NE(figures.find("the [IMU] time offset -23.000 ms added"), std::string::npos) << figures;
    EXPECT_NE(figures.find("  roll  "), std::string::npos) << figures;
    EXPECT_EQ(test::ReadFile(Path("plot.png")).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // The dry run prints the same figures and writes nothing.
    ASSERT_EQ(
        Shell(kTool + " dewarp --calib " + Path("rig.txt") + " --stabilize --dry-run --motion " + Path("motion.csv") +
              " " + Path("shaky.mp4") + " " + Path("dry.mp4") + " >" + Path("dry.txt") + " 2>&1"),
        0);
    const std::string dry = test::ReadFile(Path("dry.txt"));
    EXPECT_EQ(dry.substr(dry.find("Motion:")),
              figures.substr(figures.find("Motion:"), dry.size() - dry.find("Motion:")));
    EXPECT_TRUE(test::ReadFile(Path("dry.mp4")).empty());
}

TEST_F(StabilisationTruth, HorizonLevelsTheViewFromGravity) {
    // The scene's horizon markers (latitude 0) on the view's middle row in every frame.
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --stabilize --horizon --motion " + Path("motion.csv"),
                     Path("shaky.mp4"), Path("level.nv21")),
              0)
        << test::ReadFile(Path("err.txt"));
    const auto eyes = LeftEyes(Path("level.nv21"));
    ASSERT_EQ(eyes.size(), static_cast<std::size_t>(kFrames));
    std::vector<Point> horizon;
    for (const Point& marker : Markers(eyes[0])) {
        if (std::fabs(marker.y - (kEye - 1) / 2.0) < 5.0) {
            horizon.push_back(marker);
        }
    }
    EXPECT_GE(horizon.size(), 5u);
    double largest = 0.0;
    for (const auto& eye : eyes) {
        horizon = Centroids(eye, horizon);
        for (const Point& marker : horizon) {
            largest = std::max(largest, std::fabs(marker.y - (kEye - 1) / 2.0) * 180.0 / kEye);
        }
    }
    std::printf("horizon: the scene's horizon at most %.4f degrees off the view's\n", largest);
    EXPECT_LT(largest, 0.1);
}

TEST_F(StabilisationTruth, NotesThatACopiedMotionTrackIsTheCamerasMotion) {
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --stabilize --preset ultrafast", Path("camm.mp4"),
                     Path("stabilised.mp4")),
              0)
        << test::ReadFile(Path("err.txt"));
    EXPECT_NE(test::ReadFile(Path("err.txt"))
                  .find("note: the output's motion tracks (camm) are copied as the camera recorded them: they are the "
                        "camera's motion, not the stabilised view's"),
              std::string::npos)
        << test::ReadFile(Path("err.txt"));
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_tag_string -of csv " + Path("stabilised.mp4") +
                    " | grep -q camm"),
              0);
}

TEST_F(StabilisationTruth, TakesTheLogBesideTheVideoAndSaysSo) {
    ASSERT_EQ(Shell("cp " + Path("shaky.mp4") + " " + Path("beside.mp4") + " && cp " + Path("motion.gcsv") + " " +
                    Path("beside.gcsv")),
              0);
    ASSERT_EQ(Dewarp("--calib " + Path("rig.txt") + " --stabilize --smooth 0", Path("beside.mp4"), Path("beside.nv21")),
              0);
    EXPECT_NE(test::ReadFile(Path("err.txt")).find("motion from " + Path("beside.gcsv") + ", beside the video"),
              std::string::npos)
        << test::ReadFile(Path("err.txt"));
    EXPECT_LT(Stillness(Path("beside.nv21")).rms, 0.05);
}

}  // namespace
}  // namespace nuvrel
