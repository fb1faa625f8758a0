// nuvrel demo: the whole road on a scene known in closed form, with pictures.
//
// The sample rig (data/sample-rig.txt, embedded in the binary) looks at the synthetic scene of
// tools/scene: a soft latitude/longitude checkerboard with a horizon line and four coloured
// markers. Each eye's fisheye image is rendered by inverting that eye's lens and orientation
// exactly; the two eyes make one side-by-side NV21 frame, which goes through the library's
// set-up and frame entry like any camera frame. Each dewarped eye is then compared with the
// ideal latitude/longitude rendering of the scene over the part of the view its lens sees. The
// scene is smooth, so the figure measures the geometry: a right dewarp scores well above 40 dB,
// and a wrong sign or convention anywhere falls far below it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "frame_layout.h"
#include "frame_stream.h"
#include "nuvrel.h"
#include "picture.h"
#include "sample_rig.h"
#include "scene/fisheye_scene.h"
#include "stereo/frame_convert.h"

namespace nuvrel::tool {

namespace {

// The running binary's own path, so that the hint below runs as printed whether the tool was
// started from the build tree or from an installed prefix; "nuvrel" when it cannot be read.
std::string ToolPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("nuvrel");
}

constexpr const char kUsage[] =
    "Usage: nuvrel demo [--out DIR]\n"
    "\n"
    "Renders a known scene through the sample stereo rig (two 180-degree fisheye eyes in one\n"
    "2560x960 NV21 frame), dewarps the frame, and writes to DIR (default: nuvrel-demo):\n"
    "  input.png      the side-by-side fisheye frame\n"
    "  left.png       the left eye, dewarped to a 180 x 180 degree latitude/longitude view\n"
    "  right.png      the right eye, dewarped\n"
    "  output.png     both dewarped eyes side by side\n"
    "  ideal.png      the ideal latitude/longitude view of the scene\n"
    "  sample-rig.txt the rig's calibration, and input.nv21 the raw frame, to try 'nuvrel dewarp' on\n"
    "It prints how closely each dewarped eye matches the ideal view (PSNR over the area the lens\n"
    "sees) and fails when a match is below 40 dB.\n"
    "\n"
    "Options:\n"
    "  --out DIR   where the pictures go (created when missing)\n"
    "  --verbose   also show the library's own log lines (its set-up)\n"
    "  -h, --help  show this text\n";

constexpr double kGoodMatchDb = 40.0;

// Like mkdir -p.
bool MakeDirectories(const std::string& path, std::string* error) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "cannot create " + path + ": " + std::strerror(errno != 0 ? errno : ENOTDIR);
        return false;
    }
    return true;
}

bool WriteBytes(const std::string& path, const void* bytes, std::size_t size, std::string* error) {
    FrameFile file;
    if (!file.OpenOutput(path, error)) {
        return false;
    }
    const int failure = WriteFrame(file.Descriptor(), static_cast<const std::uint8_t*>(bytes), size);
    if (failure != 0) {
        *error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return file.Close(error);
}

struct EyeMatch {
    double luma;
    double chroma;
    double seen;  // share of the view the lens sees
};

EyeMatch Compare(const scene::Nv21Image& dewarped, const scene::Nv21Image& ideal, const std::vector<std::uint8_t>& mask) {
    std::size_t seen = 0;
    for (std::uint8_t m : mask) {
        seen += m != 0;
    }
    return EyeMatch{scene::LumaPsnr(dewarped, ideal, mask), scene::ChromaPsnr(dewarped, ideal, mask),
                    static_cast<double>(seen) / static_cast<double>(mask.size())};
}

std::string Decibels(double value) {
    char text[32];
    if (std::isinf(value)) {
        return "exact";
    }
    std::snprintf(text, sizeof text, "%.1f dB", value);
    return text;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "nuvrel demo: %s\n", message.c_str());
    return kExitFailure;
}

// The sample rig's records at its own calibrated size: each eye is that size, the frame twice as
// wide (nuvrel_read_param scales to the size it is given, so it is asked twice).
struct Rig {
    CameraModel models[2];
    CameraDistort distorts[2];
    int eyeWidth = 0;
    int eyeHeight = 0;
};

bool ReadRig(const std::string& rigPath, Rig* rig) {
    if (nuvrel_read_param(rigPath.c_str(), rig->models[0], rig->distorts[0], rig->models[1], rig->distorts[1], 1,
                          1) != 0) {
        return false;
    }
    rig->eyeWidth = rig->models[0].size_x;
    rig->eyeHeight = rig->models[0].size_y;
    return nuvrel_read_param(rigPath.c_str(), rig->models[0], rig->distorts[0], rig->models[1], rig->distorts[1],
                             rig->eyeWidth, rig->eyeHeight) == 0;
}

// The scene through each lens, the ideal view, and the part of the view each lens sees.
struct Scene {
    scene::Nv21Image fisheye[2];
    scene::Nv21Image ideal;
    std::vector<std::uint8_t> masks[2];
};

Scene RenderScene(const Rig& rig) {
    const scene::Lens lenses[2] = {scene::LensOf(rig.models[0], rig.distorts[0]),
                                   scene::LensOf(rig.models[1], rig.distorts[1])};
    Scene rendered;
    std::vector<std::thread> workers;
    for (int eye = 0; eye < 2; ++eye) {
        workers.emplace_back(
            [&, eye] { rendered.fisheye[eye] = scene::RenderFisheye(lenses[eye], rig.eyeWidth, rig.eyeHeight); });
        workers.emplace_back(
            [&, eye] { rendered.masks[eye] = scene::VisibleMask(lenses[eye], rig.eyeWidth, rig.eyeHeight); });
    }
    workers.emplace_back([&] { rendered.ideal = scene::RenderLatLong(rig.eyeWidth, rig.eyeHeight); });
    for (std::thread& worker : workers) {
        worker.join();
    }
    return rendered;
}

// The library's road: set-up on the rig, one frame, tear-down. False when the library refuses.
bool DewarpFrame(const std::string& rigPath, const Rig& rig, std::vector<std::uint8_t>& frame,
                 scene::Nv21Image dewarped[2]) {
    const int frameWidth = 2 * rig.eyeWidth;
    if (nuvrel_init_mapping(rigPath.c_str(), frameWidth, rig.eyeHeight) != 0) {
        return false;
    }
    const int result = nuvrel_main(frame.data(), frameWidth, rig.eyeHeight, frameWidth, rig.eyeHeight,
                                   dewarped[0].bytes.data(), dewarped[1].bytes.data());
    nuvrel_deinit();
    return result == 0;
}

struct Picture {
    const char* name;
    const char* what;
    const std::uint8_t* nv21;
    int width;
};

// Every picture at once, one thread each (PNG compression is the slow part of the demo).
bool WritePictures(const std::string& dir, const std::vector<Picture>& pictures, int height, std::string* error) {
    std::vector<std::thread> writers;
    std::vector<std::string> errors(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        writers.emplace_back([&, i] {
            WriteNv21Png(dir + "/" + pictures[i].name, pictures[i].nv21, pictures[i].width, height, &errors[i]);
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (const std::string& message : errors) {
        if (!message.empty()) {
            *error = message;
            return false;
        }
    }
    return true;
}

// What was written and how well each eye matches; false when a match is below the mark.
bool PrintReport(const std::string& dir, const Rig& rig, const std::vector<Picture>& pictures,
                 const EyeMatch matches[2]) {
    std::printf("nuvrel demo: the sample rig, one %dx%d side-by-side NV21 frame (two %dx%d fisheye eyes)\n\n",
                2 * rig.eyeWidth, rig.eyeHeight, rig.eyeWidth, rig.eyeHeight);
    for (const Picture& picture : pictures) {
        std::printf("  %-31s %s/%s\n", picture.what, dir.c_str(), picture.name);
    }
    std::printf("  %-31s %s/sample-rig.txt, %s/input.nv21\n", "calibration and raw frame", dir.c_str(), dir.c_str());
    std::printf("\nMatch with the ideal view, over the area each lens sees (PSNR):\n");
    bool good = true;
    const char* names[2] = {"left eye ", "right eye"};
    for (int eye = 0; eye < 2; ++eye) {
        std::printf("  %s  luma %s, chroma %s  (%.1f%% of the view)\n", names[eye],
                    Decibels(matches[eye].luma).c_str(), Decibels(matches[eye].chroma).c_str(),
                    100.0 * matches[eye].seen);
        good = good && matches[eye].luma >= kGoodMatchDb && matches[eye].chroma >= kGoodMatchDb;
    }
    if (!good) {
        std::fflush(stdout);
        std::fprintf(stderr, "nuvrel demo: a match is below %.0f dB: the dewarp's geometry is off\n", kGoodMatchDb);
        return false;
    }
    std::printf("\nTo dewarp the raw frame yourself:\n  %s dewarp --calib %s/sample-rig.txt --size %dx%d --png "
                "preview.png %s/input.nv21 output.nv21\n",
                ToolPath().c_str(), dir.c_str(), 2 * rig.eyeWidth, rig.eyeHeight, dir.c_str());
    return true;
}

int RunDemoIn(const std::string& dir) {
    std::string error;
    const std::string rigPath = dir + "/sample-rig.txt";
    if (!MakeDirectories(dir, &error) || !WriteBytes(rigPath, kSampleRig, sizeof kSampleRig - 1, &error)) {
        return Fail(error);
    }
    Rig rig;
    if (!ReadRig(rigPath, &rig)) {
        return Fail("the sample rig is rejected");
    }
    const Scene rendered = RenderScene(rig);
    std::vector<std::uint8_t> frame = scene::SideBySide(rendered.fisheye[0], rendered.fisheye[1]);
    scene::Nv21Image dewarped[2] = {scene::Nv21Image(rig.eyeWidth, rig.eyeHeight),
                                    scene::Nv21Image(rig.eyeWidth, rig.eyeHeight)};
    if (!DewarpFrame(rigPath, rig, frame, dewarped)) {
        return Fail("the library refused the sample rig's frame");
    }
    const EyeMatch matches[2] = {Compare(dewarped[0], rendered.ideal, rendered.masks[0]),
                                 Compare(dewarped[1], rendered.ideal, rendered.masks[1])};

    const int frameWidth = 2 * rig.eyeWidth;
    std::vector<std::uint8_t> both(frame.size());
    stereo::JoinEyes(dewarped[0].bytes.data(), dewarped[1].bytes.data(), rig.eyeWidth, rig.eyeHeight,
                     stereo::Layout::kSideBySide,
                     stereo::PackedFrame(both.data(), stereo::PixelFormat::kNV21, frameWidth, rig.eyeHeight));
    const std::vector<Picture> pictures = {
        {"input.png", "side-by-side fisheye frame", frame.data(), frameWidth},
        {"left.png", "left eye, dewarped", dewarped[0].bytes.data(), rig.eyeWidth},
        {"right.png", "right eye, dewarped", dewarped[1].bytes.data(), rig.eyeWidth},
        {"output.png", "both eyes, dewarped", both.data(), frameWidth},
        {"ideal.png", "ideal latitude/longitude view", rendered.ideal.bytes.data(), rig.eyeWidth},
    };
    if (!WritePictures(dir, pictures, rig.eyeHeight, &error) ||
        !WriteBytes(dir + "/input.nv21", frame.data(), frame.size(), &error)) {
        return Fail(error);
    }
    return PrintReport(dir, rig, pictures, matches) ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunDemo(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, {{"out", true}, {"verbose", false}, {"help", false}}, &arguments, &error)) {
        return UsageError("demo", error);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!arguments.positionals.empty()) {
        return UsageError("demo", "takes no arguments besides --out DIR");
    }
    const std::string dir = arguments.Has("out") ? arguments.Value("out") : "nuvrel-demo";
    if (dir.empty()) {
        return UsageError("demo", "--out needs a directory");
    }
    ShowLibraryLog(arguments.Has("verbose"));
    return RunDemoIn(dir);
}

}  // namespace nuvrel::tool
