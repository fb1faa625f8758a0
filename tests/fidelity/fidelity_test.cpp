// Fidelity measured on scenes rendered at test time with ffmpeg into an ideal equidistant fisheye
// (its v360 filter): where colour lands with the faces' sited chroma, against the library's exact
// chroma and against ffmpeg's own 4:2:0 path; and how close bicubic and Lanczos come to the ideal
// view, against bilinear.
//
// The eye is 256 x 256 with the tables of an ideal 180-degree equidistant lens in v360's pixel
// convention (focal length 256 / pi, centre at 127.5), built by the library's table builder. Our
// 4:2:0 result is the library's luma with chroma sampled at its sites (MPEG-2 "left" siting in and
// out); our full-resolution result is each plane of the 4:4:4 scene through the luma path, brought
// to 4:2:0 by ffmpeg with the same siting. v360's are its 4:2:0 and 4:4:4 outputs of the same
// fisheye, its 4:4:4 brought to 4:2:0 the same way. Where the tool is built, its raw output of the
// same fisheye (both halves of a side-by-side frame, the ideal lens as a calibration file) is
// measured the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernels/eye_sampling.h"
#include "nuvrel.h"
#include "remap/remap_kernel.h"

namespace {

constexpr int kSize = 256;
constexpr double kPi = 3.14159265358979323846;
// 4:4:4 to 4:2:0 with MPEG-2 siting (co-sited left, centred vertically), the same everywhere.
const char* const kTo420 =
    "scale=w=iw:h=ih:flags=bicubic+accurate_rnd+full_chroma_int:out_h_chr_pos=0:out_v_chr_pos=128,format=yuv420p";

struct Scratch {
    std::string dir;
    Scratch() {
        char name[] = "/tmp/nuvrel-fidelity-XXXXXX";
        dir = mkdtemp(name) ? name : "";
    }
    ~Scratch() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
};

bool HaveFfmpeg() { return std::system("ffmpeg -hide_banner -loglevel error -version > /dev/null 2>&1") == 0; }

bool Ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

std::string RawIn(const std::string& path, const char* format) {
    return "-f rawvideo -pix_fmt " + std::string(format) + " -s " + std::to_string(kSize) + "x" +
           std::to_string(kSize) + " -i '" + path + "'";
}
std::string RawOut(const std::string& path) { return "-frames:v 1 -f rawvideo '" + path + "'"; }

std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The tables of the ideal lens v360 renders: equidistant, 90 degrees at the image's half width.
struct Tables {
    std::vector<std::int32_t> x, y;
    Tables() {
        CameraModel model{kSize / kPi, kSize / kPi, (kSize - 1) / 2.0, (kSize - 1) / 2.0, kSize, kSize};
        CameraDistort distort{0, 0, 0, 0, 0, {0, 0, 0}};
        int* mapX = nullptr;
        int* mapY = nullptr;
        nuvrel_fisheye(model, distort, kSize, kSize, &mapX, &mapY, 0, 0, 0.0);
        x.assign(mapX, mapX + kSize * kSize);
        y.assign(mapY, mapY + kSize * kSize);
        delete[] mapX;
        delete[] mapY;
    }
};

// One plane through the library's luma path (its chroma is not looked at).
std::vector<std::uint8_t> LumaPath(const Tables& t, const std::uint8_t* plane) {
    std::vector<std::uint8_t> out(kSize * kSize), chromaOut(kSize * kSize / 2), chromaIn(kSize * kSize / 2, 128);
    nuvrel::remap_NV21_c(plane, chromaIn.data(), out.data(), chromaOut.data(), t.x.data(), t.y.data(), kSize, kSize,
                         kSize, kSize);
    return out;
}

// Our 4:2:0 dewarp of a yuv420p fisheye, into yuv420p: the library's luma, and chroma exact (the
// library's own, through an NV21 copy) or sited.
std::vector<std::uint8_t> Dewarp420(const Tables& t, const std::vector<std::uint8_t>& in, bool sited) {
    const int luma = kSize * kSize, quarter = luma / 4;
    std::vector<std::uint8_t> out(luma * 3 / 2);
    std::vector<std::uint8_t> nv21(luma * 3 / 2), nv21Out(luma * 3 / 2);
    std::copy(in.begin(), in.begin() + luma, nv21.begin());
    for (int i = 0; i < quarter; ++i) {
        nv21[luma + 2 * i] = in[luma + quarter + i];  // V
        nv21[luma + 2 * i + 1] = in[luma + i];        // U
    }
    nuvrel::remap_NV21_c(nv21.data(), nv21.data() + luma, nv21Out.data(), nv21Out.data() + luma, t.x.data(),
                         t.y.data(), kSize, kSize, kSize, kSize);
    std::copy(nv21Out.begin(), nv21Out.begin() + luma, out.begin());
    for (int i = 0; i < quarter; ++i) {
        out[luma + quarter + i] = nv21Out[luma + 2 * i];
        out[luma + i] = nv21Out[luma + 2 * i + 1];
    }
    if (sited) {
        nuvrel::EyePlanes<const std::uint8_t> source;
        source.luma = in.data(), source.lumaStride = kSize;
        source.u = in.data() + luma, source.v = in.data() + luma + quarter;
        source.uStride = source.vStride = kSize / 2, source.chromaStep = 1;
        source.width = source.height = kSize;
        nuvrel::EyePlanes<std::uint8_t> target;
        target.luma = out.data(), target.lumaStride = kSize;
        target.u = out.data() + luma, target.v = out.data() + luma + quarter;
        target.uStride = target.vStride = kSize / 2, target.chromaStep = 1;
        target.width = target.height = kSize;
        const auto positions =
            nuvrel::ChromaSitesOf(t.x.data(), t.y.data(), kSize, kSize, nuvrel::kChroma420Left, nuvrel::kChroma420Left);
        const auto kernels = nuvrel::ChooseSamplingKernels<std::uint8_t>(nuvrel::Interpolation::kBilinear, false);
        nuvrel::SampleChromaRows(kernels, source, positions, target, 0, kSize / 2);
    }
    return out;
}

double Psnr(const std::uint8_t* a, const std::uint8_t* b, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / count));
}

struct ChromaPsnr {
    double u, v;
};
ChromaPsnr ChromaOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const int luma = kSize * kSize, quarter = luma / 4;
    return {Psnr(a.data() + luma, b.data() + luma, quarter), Psnr(a.data() + luma + quarter, b.data() + luma + quarter, quarter)};
}

#ifdef NUVREL_TOOL_BINARY
// The ideal lens as a calibration file, for the tool: both eyes the same, at the eye's size.
std::string IdealLensCalibration() {
    char focal[64];
    std::snprintf(focal, sizeof focal, "%.17g", kSize / kPi);
    std::string camera = "size_x: " + std::to_string(kSize) + "\nsize_y: " + std::to_string(kSize) +
                         "\nfocal_length: " + focal + "\nprincipal_point: [127.5, 127.5]\npixel_aspect_ratio: 1\n" +
                         "radial_distortion: [0, 0, 0]\ntangential_distortion: [0, 0]\n";
    return "[Left]\n" + camera + "position: [0, 0, 0]\norientation: [0, 0, 0]\n\n[Right]\n" + camera +
           "position: [0.064, 0, 0]\norientation: [0, 0, 0]\n\n[IMU]\ntime_offset_in_ms: 0\norientation: 0.0 0.0 0.0\n";
}

// The tool's left eye (yuv420p) of a side-by-side NV21 frame holding the yuv420p fisheye twice.
std::vector<std::uint8_t> ToolLeftEye(const Scratch& scratch, const std::vector<std::uint8_t>& fisheye420,
                                      const std::string& options) {
    const int luma = kSize * kSize, quarter = luma / 4, width = 2 * kSize;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * kSize * 3 / 2);
    for (int r = 0; r < kSize; ++r)
        for (int half = 0; half < 2; ++half)
            std::copy_n(fisheye420.begin() + r * kSize, kSize, frame.begin() + r * width + half * kSize);
    for (int r = 0; r < kSize / 2; ++r)
        for (int c = 0; c < kSize / 2; ++c)
            for (int half = 0; half < 2; ++half) {
                std::uint8_t* pair = frame.data() + luma * 2 + r * width + half * kSize + 2 * c;
                pair[0] = fisheye420[luma + quarter + r * kSize / 2 + c];  // V
                pair[1] = fisheye420[luma + r * kSize / 2 + c];            // U
            }
    const std::string in = scratch.Path("tool-in.nv21"), out = scratch.Path("tool-out.nv21");
    const std::string calibration = scratch.Path("ideal-lens.txt");
    std::ofstream(calibration) << IdealLensCalibration();
    Write(in, frame);
    const std::string command = std::string(NUVREL_TOOL_BINARY) + " dewarp --quiet -y --calib '" + calibration +
                                "' --size " + std::to_string(width) + "x" + std::to_string(kSize) + " " + options +
                                " '" + in + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> both = Read(out);
    std::vector<std::uint8_t> eye(static_cast<std::size_t>(luma) * 3 / 2);
    if (both.size() != frame.size()) return eye;
    for (int r = 0; r < kSize; ++r) std::copy_n(both.begin() + r * width, kSize, eye.begin() + r * kSize);
    for (int r = 0; r < kSize / 2; ++r)
        for (int c = 0; c < kSize / 2; ++c) {
            const std::uint8_t* pair = both.data() + luma * 2 + r * width + 2 * c;
            eye[luma + quarter + r * kSize / 2 + c] = pair[0];
            eye[luma + r * kSize / 2 + c] = pair[1];
        }
    return eye;
}
#endif

class Fidelity : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_FALSE(scratch.dir.empty());
    }
    Scratch scratch;
    Tables tables;
};

TEST_F(Fidelity, SitedChromaComesAsCloseToOurFullResolutionResultAsV360ComesToItsOwn) {
    const std::string f444 = scratch.Path("f444.yuv"), f420 = scratch.Path("f420.yuv");
    const std::string fisheye = "v360=input=e:output=fisheye:h_fov=180:v_fov=180:w=" + std::to_string(kSize) +
                                ":h=" + std::to_string(kSize) + ":interp=lanczos";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=1024x512 -vf " + fisheye + ",format=yuv444p " + RawOut(f444)));
    ASSERT_TRUE(Ffmpeg(RawIn(f444, "yuv444p") + " -vf " + kTo420 + " " + RawOut(f420)));
    const auto scene444 = Read(f444), scene420 = Read(f420);
    ASSERT_EQ(scene444.size(), std::size_t(3 * kSize * kSize));
    ASSERT_EQ(scene420.size(), std::size_t(3 * kSize * kSize / 2));

    // Ours: the full-resolution result, plane by plane, brought to 4:2:0.
    std::vector<std::uint8_t> ours444;
    for (int plane = 0; plane < 3; ++plane) {
        const auto out = LumaPath(tables, scene444.data() + plane * kSize * kSize);
        ours444.insert(ours444.end(), out.begin(), out.end());
    }
    const std::string o444 = scratch.Path("o444.yuv"), r420 = scratch.Path("r420.yuv");
    Write(o444, ours444);
    ASSERT_TRUE(Ffmpeg(RawIn(o444, "yuv444p") + " -vf " + kTo420 + " " + RawOut(r420)));
    const auto reference = Read(r420);
    const ChromaPsnr exact = ChromaOf(Dewarp420(tables, scene420, false), reference);
    const ChromaPsnr sited = ChromaOf(Dewarp420(tables, scene420, true), reference);

    // v360's: its 4:2:0 output against its 4:4:4 output brought to 4:2:0.
    const std::string dewarp = "v360=input=fisheye:ih_fov=180:iv_fov=180:output=hequirect:w=" +
                               std::to_string(kSize) + ":h=" + std::to_string(kSize) + ":interp=linear";
    const std::string v444 = scratch.Path("v444.yuv"), v420 = scratch.Path("v420.yuv"), vr420 = scratch.Path("vr.yuv");
    ASSERT_TRUE(Ffmpeg(RawIn(f444, "yuv444p") + " -vf " + dewarp + " " + RawOut(v444)));
    ASSERT_TRUE(Ffmpeg(RawIn(f420, "yuv420p") + " -vf " + dewarp + " " + RawOut(v420)));
    ASSERT_TRUE(Ffmpeg(RawIn(v444, "yuv444p") + " -vf " + kTo420 + " " + RawOut(vr420)));
    const ChromaPsnr v360 = ChromaOf(Read(v420), Read(vr420));

    std::printf("chroma PSNR against the full-resolution result (U, V): exact %.1f, %.1f dB; sited %.1f, %.1f dB; "
                "v360 %.1f, %.1f dB\n",
                exact.u, exact.v, sited.u, sited.v, v360.u, v360.v);
    RecordProperty("sited_u_db", std::to_string(sited.u));
    RecordProperty("v360_u_db", std::to_string(v360.u));
    EXPECT_GE(sited.u, v360.u - 0.5);
    EXPECT_GE(sited.v, v360.v - 0.5);
    EXPECT_GT(sited.u, exact.u + 3.0);
    EXPECT_GT(sited.v, exact.v + 3.0);
#ifdef NUVREL_TOOL_BINARY
    // The tool, by default, as close; with --chroma exact the library's chroma.
    const ChromaPsnr tool = ChromaOf(ToolLeftEye(scratch, scene420, ""), reference);
    const ChromaPsnr toolExact = ChromaOf(ToolLeftEye(scratch, scene420, "--chroma exact"), reference);
    std::printf("the tool: %.1f, %.1f dB; with --chroma exact %.1f, %.1f dB\n", tool.u, tool.v, toolExact.u,
                toolExact.v);
    EXPECT_GE(tool.u, v360.u - 0.5);
    EXPECT_GE(tool.v, v360.v - 0.5);
    EXPECT_NEAR(toolExact.u, exact.u, 0.5);
#endif
}

// Where a profile crosses halfway between its levels on either side of the edge, in luma samples
// of the output: samples[i] sits at position origin + i * spacing.
double Crossing(const std::vector<double>& samples, double origin, double spacing) {
    const double low = samples.front(), high = samples.back(), half = (low + high) / 2;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const double a = samples[i] - half, b = samples[i + 1] - half;
        if ((a <= 0 && b > 0) || (a >= 0 && b < 0)) {
            return origin + spacing * (i + a / (a - b));
        }
    }
    return NAN;
}

struct Edge {
    const char* name;
    bool vertical;  // an edge down the image (across X), else across it (down Y)
};

TEST_F(Fidelity, AColourEdgeLandsWithItsLumaEdge) {
    for (const Edge& edge : {Edge{"vertical", true}, Edge{"horizontal", false}}) {
        SCOPED_TRACE(edge.name);
        // A soft step through the fisheye's centre in every plane (3 samples wide, so that 4:2:0 can
        // hold it), luma up, U up, V down.
        const std::string axis = edge.vertical ? "X" : "Y";
        const std::string ramp = "tanh((" + axis + "-127.5)/3)";
        const std::string f420 = scratch.Path("edge420.yuv");
        ASSERT_TRUE(Ffmpeg("-f lavfi -i color=gray:s=256x256,format=yuv444p -vf \"geq=lum='128+60*" + ramp +
                           "':cb='128+90*" + ramp + "':cr='128-90*" + ramp + "'," + kTo420 + "\" " + RawOut(f420)));
        const auto scene = Read(f420);
        ASSERT_EQ(scene.size(), std::size_t(3 * kSize * kSize / 2));
        for (bool sited : {false, true}) {
            const auto out = Dewarp420(tables, scene, sited);
            const int luma = kSize * kSize, chromaSize = kSize / 2;
            // Profiles across the edge near the image's centre line, averaged over rows (or columns).
            double lumaCrossing = 0, uCrossing = 0;
            int lines = 0;
            for (int line = 100; line < 156; line += 2) {
                std::vector<double> y, u;
                for (int i = 108; i < 148; ++i) {
                    y.push_back(edge.vertical ? out[line * kSize + i] : out[i * kSize + line]);
                }
                for (int k = 54; k < 74; ++k) {
                    const int c = line / 2;
                    u.push_back(edge.vertical ? out[luma + c * chromaSize + k] : out[luma + k * chromaSize + c]);
                }
                lumaCrossing += Crossing(y, 108, 1);
                // Output chroma sample k sits at luma 2k across, and at luma 2k + 0.5 down.
                uCrossing += Crossing(u, edge.vertical ? 108 : 108.5, 2);
                ++lines;
            }
            lumaCrossing /= lines;
            uCrossing /= lines;
            std::printf("%s edge, %s chroma: luma at %.3f, colour at %.3f (%.2f px apart)\n", edge.name,
                        sited ? "sited" : "exact", lumaCrossing, uCrossing, std::fabs(uCrossing - lumaCrossing));
            if (sited) {
                EXPECT_LT(std::fabs(uCrossing - lumaCrossing), 0.15);
            }
        }
    }
}

// Bilinear sample of a width x height byte plane at (u, v) in its pixels, edges repeated.
double SampleAt(const std::vector<std::uint8_t>& plane, int width, int height, double u, double v) {
    u = std::min(std::max(u, 0.0), width - 1.0);
    v = std::min(std::max(v, 0.0), height - 1.0);
    const int x0 = std::min(static_cast<int>(u), width - 2), y0 = std::min(static_cast<int>(v), height - 2);
    const double fx = u - x0, fy = v - y0;
    auto at = [&](int x, int y) { return double(plane[static_cast<std::size_t>(y) * width + x]); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

TEST_F(Fidelity, LanczosComesCloserToTheIdealViewThanBilinear) {
    // A detailed equirectangular scene: the Mandelbrot set, band-limited to about the eye's own
    // sampling (brought down to 512 x 256 with swscale's anti-aliasing Lanczos), then held 4 times
    // finer than the eye (brought back up), so that both the fisheye and the ideal view below
    // sample a smooth scene rather than each other's aliasing.
    const int ew = 2048, eh = 1024;
    const std::string scene = scratch.Path("mandelbrot.gray"), fisheye = scratch.Path("fisheye.gray");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i mandelbrot=size=2048x1024 -vf "
                       "scale=512:256:flags=lanczos,scale=2048:1024:flags=lanczos,format=gray " +
                       RawOut(scene)));
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt gray -s 2048x1024 -i '" + scene +
                       "' -vf v360=input=e:output=fisheye:h_fov=180:v_fov=180:w=256:h=256:interp=lanczos " +
                       RawOut(fisheye)));
    const auto equirect = Read(scene), source = Read(fisheye);
    ASSERT_EQ(equirect.size(), std::size_t(ew * eh));
    ASSERT_EQ(source.size(), std::size_t(kSize * kSize));

    // The ideal view: the scene itself at each output pixel's direction on our grid (the table
    // builder's latitude and longitude), where v360 reads an equirectangular input.
    std::vector<double> ideal(kSize * kSize);
    for (int i = 0; i < kSize; ++i) {
        const double phi = (i * 3.14159265) / (kSize - 1) - 1.570796325;
        for (int j = 0; j < kSize; ++j) {
            const double lambda = 3.14159265 - (j * 3.14159265) / (kSize - 1);
            const double x = std::cos(phi) * std::cos(lambda), y = std::sin(phi), z = std::cos(phi) * std::sin(lambda);
            const double longitude = std::atan2(x, z), latitude = std::asin(std::max(-1.0, std::min(1.0, y)));
            const double u = (0.5 * longitude / kPi + 0.5) * (ew - 1), v = (latitude / kPi + 0.5) * (eh - 1);
            ideal[i * kSize + j] = SampleAt(equirect, ew, eh, u, v);
        }
    }
    // Away from the rim of the fisheye's circle, where v360 leaves its own edge.
    auto psnr = [&](const std::vector<std::uint8_t>& out) {
        double sum = 0;
        int count = 0;
        for (int i = 16; i < kSize - 16; ++i)
            for (int j = 16; j < kSize - 16; ++j) {
                const double d = out[i * kSize + j] - ideal[i * kSize + j];
                sum += d * d;
                ++count;
            }
        return 10 * std::log10(255.0 * 255.0 / (sum / count));
    };
    const double bilinear = psnr(LumaPath(tables, source.data()));
    double filtered[3] = {0, 0, 0};
    for (auto interpolation : {nuvrel::Interpolation::kBicubic, nuvrel::Interpolation::kLanczos}) {
        std::vector<std::uint8_t> out(kSize * kSize);
        const nuvrel::SourcePlane8 plane{source.data(), kSize, kSize, kSize, 1};
        const auto row = nuvrel::ResampleRow8Kernel(interpolation, false);
        for (int r = 0; r < kSize; ++r) {
            row(plane, tables.x.data() + r * kSize, tables.y.data() + r * kSize, out.data() + r * kSize, 1, kSize);
        }
        filtered[static_cast<int>(interpolation)] = psnr(out);
    }
    std::printf("luma PSNR against the ideal view: bilinear %.2f dB, bicubic %.2f dB, lanczos %.2f dB\n", bilinear,
                filtered[1], filtered[2]);
    EXPECT_GE(filtered[2], bilinear + 0.5);
    EXPECT_GT(filtered[1], bilinear);
#ifdef NUVREL_TOOL_BINARY
    // The tool's --interp gives the same.
    std::vector<std::uint8_t> fisheye420(source);
    fisheye420.resize(static_cast<std::size_t>(kSize) * kSize * 3 / 2, 128);
    double tool[3];
    for (const char* name : {"bilinear", "bicubic", "lanczos"}) {
        nuvrel::Interpolation interpolation{};
        ASSERT_TRUE(nuvrel::ParseInterpolation(name, &interpolation));
        auto eye = ToolLeftEye(scratch, fisheye420, std::string("--interp ") + name);
        eye.resize(static_cast<std::size_t>(kSize) * kSize);
        tool[static_cast<int>(interpolation)] = psnr(eye);
    }
    std::printf("the tool: bilinear %.2f dB, bicubic %.2f dB, lanczos %.2f dB\n", tool[0], tool[1], tool[2]);
    EXPECT_GE(tool[2], tool[0] + 0.5);
    EXPECT_NEAR(tool[0], bilinear, 0.05);
    EXPECT_NEAR(tool[2], filtered[2], 0.05);
#endif
}

}  // namespace
