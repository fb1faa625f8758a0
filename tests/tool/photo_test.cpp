// Photos through the nuvrel binary: a PNG photo comes out as the raw frames' path gives it after
// the same colour conversion (byte for byte), a JPEG photo keeps its EXIF (upright), the VR180
// photo format holds the left eye as its picture and the right eye in its extended XMP, read back
// here with exiv2, and a directory of photos goes through one command, the bad ones reported.
// Nothing is damaged on the way: the conversions stay inside their buffers, damaged pictures fail,
// black and white stay at 0 and 255 whatever range a decoder reports, and the metadata (ICC
// profile, XMP, IPTC) is carried, with EXIF that is valid for the output (read back with exiftool,
// on fixtures made with ffmpeg and exiftool at test time).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "photo_colour.h"
#include "photo_jpeg.h"
#include "picture.h"
#include "support/guarded_buffer.h"
#include "support/scratch_files.h"

namespace {

using nuvrel::test::GuardedBuffer;
using nuvrel::test::ReadFile;
using nuvrel::test::WriteFile;

const std::string kTool = NUVREL_TOOL_BINARY;
const std::string kRig = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
const std::string kSampleRig = std::string(NUVREL_SAMPLE_DATA_DIR) + "/sample-rig.txt";

// Two 128 x 128 eyes side by side.
constexpr int kWidth = 256;
constexpr int kHeight = 128;
constexpr int kEye = kWidth / 2;

struct Finished {
    int status = -1;
    std::string err;
};

class PhotoTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_.Path(name); }

    Finished Tool(const std::vector<std::string>& args) {
        const std::string errPath = Path("stderr.txt");
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            if (err < 0 || null < 0) ::_exit(125);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(kTool.c_str(), argv.data());
            ::_exit(126);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errPath)};
    }

    // The raw frames' path: the full-range NV21 frame of `rgb`, dewarped by the tool with --size.
    std::string RawPath(const std::vector<std::uint8_t>& rgb, const std::vector<std::string>& options,
                        int width = kWidth, int height = kHeight, const std::string& rig = kRig) {
        std::string nv21(static_cast<std::size_t>(width) * height * 3 / 2, '\0');
        std::string problem;
        EXPECT_TRUE(nuvrel::tool::RgbToFullRangeNv21(rgb.data(), width, height,
                                                     reinterpret_cast<std::uint8_t*>(nv21.data()), &problem))
            << problem;
        WriteFile(Path("raw.nv21"), nv21);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::vector<std::string> args = {"dewarp", "--calib", rig, "--size", size, "--quiet", "-y"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {Path("raw.nv21"), Path("raw-out.nv21")});
        const Finished run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadFile(Path("raw-out.nv21"));
    }

    nuvrel::test::ScratchDirectory scratch_{"nuvrel_photo_test"};
};

// A smooth picture (JPEG keeps it well) whose halves differ: the right half's colours inverted, so
// that an eye mistaken for the other shows. Noise of +-`noise` makes its JPEG large.
std::vector<std::uint8_t> Picture(int width = kWidth, int height = kHeight, int noise = 0) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int u = x % (width / 2);
            const double grain = noise == 0 ? 0.0 : static_cast<int>(random() % (2 * noise + 1)) - noise;
            const double values[3] = {128 + 100 * std::sin(u * 0.07) * std::cos(y * 0.05) + grain,
                                      40 + 0.7 * y + grain, 200 - 0.6 * u + grain};
            for (int c = 0; c < 3; ++c) {
                const auto value = static_cast<std::uint8_t>(std::lround(values[c]));
                rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = x < width / 2 ? value : 255 - value;
            }
        }
    }
    return rgb;
}

std::vector<std::uint8_t> ReadPngRgb(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The luma samples of a JPEG as it stores them (no colour conversion); empty when it is no JPEG.
std::vector<std::uint8_t> JpegLuma(const std::string& bytes, int* width, int* height) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1);
    };
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> row;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    luma.resize(static_cast<std::size_t>(*width) * *height);
    row.resize(static_cast<std::size_t>(*width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < *width; ++x) luma[static_cast<std::size_t>(y) * *width + x] = row[3 * x];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return luma;
}

// Luma PSNR in dB of a picture against columns [column, column + width) of an NV21 frame's luma.
double LumaPsnr(const std::vector<std::uint8_t>& luma, int width, int height, const std::string& frame,
                int frameWidth, int column) {
    double squares = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = luma[static_cast<std::size_t>(y) * width + x] -
                             static_cast<unsigned char>(frame[static_cast<std::size_t>(y) * frameWidth + column + x]);
            squares += d * d;
        }
    }
    return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * width * height / squares);
}

// A frame's left and right eye side by side, as an I420 view for writing a JPEG input.
std::vector<std::uint8_t> ToI420(const std::string& nv21, int width, int height) {
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> i420(nv21.begin(), nv21.begin() + static_cast<std::ptrdiff_t>(luma));
    i420.resize(luma * 3 / 2);
    for (std::size_t k = 0; k < luma / 4; ++k) {
        i420[luma + k] = static_cast<std::uint8_t>(nv21[luma + 2 * k + 1]);             // U
        i420[luma + luma / 4 + k] = static_cast<std::uint8_t>(nv21[luma + 2 * k]);      // V
    }
    return i420;
}

TEST_F(PhotoTest, APngPhotoEqualsTheRawPathAfterTheSameConversion) {
    const std::vector<std::uint8_t> rgb = Picture();
    std::string error;
    ASSERT_TRUE(nuvrel::tool::WritePng(Path("in.png"), rgb.data(), kWidth, kHeight, &error)) << error;
    struct Case {
        std::vector<std::string> options;
        int width, height;
    };
    // The photo path and the raw path differ in their default sampling (Lanczos and JPEG's siting
    // against bilinear and MPEG-2's): both take the library's own here.
    const Case cases[] = {
        {{"--chroma", "exact", "--interp", "bilinear", "--outside", "edge"}, kWidth, kHeight},
        {{"--chroma", "exact", "--interp", "bilinear", "--outside", "edge", "--layout", "tb"}, kEye, 2 * kHeight},
        {{"--chroma", "exact", "--interp", "bilinear", "--outside", "edge", "--swap-eyes", "--rotate", "10,-5,3"},
         kWidth, kHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"dewarp", "--calib", kRig, "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {Path("in.png"), Path("out.png")});
        const Finished run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string raw = RawPath(rgb, c.options);
        ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.width) * c.height * 3 / 2);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.width) * c.height * 3);
        ASSERT_TRUE(nuvrel::tool::FullRangeNv21ToRgb(reinterpret_cast<const std::uint8_t*>(raw.data()), c.width,
                                                     c.height, expected.data(), &error))
            << error;
        int width = 0;
        int height = 0;
        const std::vector<std::uint8_t> out = ReadPngRgb(Path("out.png"), &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(out == expected);
    }
}

// A JPEG with EXIF (a camera name, turned 90 degrees): the output keeps the name, is marked upright
// and says why; its samples are the raw path's within the loss of a quality-95 JPEG.
TEST_F(PhotoTest, AJpegPhotoKeepsItsExifUpright) {
    const std::vector<std::uint8_t> rgb = Picture();
    std::string nv21(kWidth * kHeight * 3 / 2, '\0');
    std::string error;
    ASSERT_TRUE(nuvrel::tool::RgbToFullRangeNv21(rgb.data(), kWidth, kHeight,
                                                 reinterpret_cast<std::uint8_t*>(nv21.data()), &error));
    std::vector<std::uint8_t> i420 = ToI420(nv21, kWidth, kHeight);
    std::string jpeg;
    ASSERT_TRUE(nuvrel::tool::EncodeJpeg(
        nuvrel::stereo::PackedFrame(i420.data(), nuvrel::stereo::PixelFormat::kI420, kWidth, kHeight), kWidth,
        kHeight, 100, {}, &jpeg, &error))
        << error;
    WriteFile(Path("in.jpg"), jpeg);
    {
        auto image = Exiv2::ImageFactory::open(Path("in.jpg"));
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Rig Camera";
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
        image->setExifData(exif);
        image->writeMetadata();
    }
    const Finished run = Tool({"dewarp", "--calib", kRig, "--outside", "edge", Path("in.jpg"), Path("out.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("its EXIF orientation 6 is not applied"), std::string::npos) << run.err;

    auto image = Exiv2::ImageFactory::open(Path("out.jpg"));
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")), exif.end());
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Rig Camera");
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1);

    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> luma = JpegLuma(ReadFile(Path("out.jpg")), &width, &height);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    // The input JPEG as the tool decodes it is within a step of these samples.
    const std::string raw = RawPath(rgb, {"--outside", "edge"});
    EXPECT_GT(LumaPsnr(luma, kWidth, kHeight, raw, kWidth, 0), 38.0);
}

// The extended XMP of a JPEG, put together from its segments in offset order; *guid is the name
// its segments carry, *segments their count.
std::string ExtendedXmp(const std::string& jpeg, std::string* guid, int* segments) {
    *segments = 0;
    static const std::string kHeader("http://ns.adobe.com/xmp/extension/\0", 35);
    std::string extended;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xff) {
        const unsigned marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length =
            (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xda) break;  // the picture's data begins
        const std::string payload = jpeg.substr(at + 4, length - 2);
        if (marker == 0xe1 && payload.compare(0, kHeader.size(), kHeader) == 0) {
            *guid = payload.substr(kHeader.size(), 32);
            ++*segments;
            const auto word = [&](std::size_t from) {
                std::size_t value = 0;
                for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(payload[from + i]);
                return value;
            };
            const std::size_t total = word(kHeader.size() + 32);
            const std::size_t offset = word(kHeader.size() + 36);
            extended.resize(total);
            const std::string piece = payload.substr(kHeader.size() + 40);
            extended.replace(offset, piece.size(), piece);
        }
        at += 2 + length;
    }
    return extended;
}

// At 1024 x 512 with grain and quality 100 the right eye's JPEG takes several extended segments.
TEST_F(PhotoTest, TheVr180PhotoHoldsTheLeftEyeAndTheRightEyeInItsXmp) {
    constexpr int kBigWidth = 1024;
    constexpr int kBigHeight = 512;
    constexpr int kBigEye = kBigWidth / 2;
    const std::vector<std::uint8_t> rgb = Picture(kBigWidth, kBigHeight, 30);
    std::string error;
    ASSERT_TRUE(nuvrel::tool::WritePng(Path("in.png"), rgb.data(), kBigWidth, kBigHeight, &error)) << error;
    const Finished run = Tool({"dewarp", "--calib", kSampleRig, "--quality", "100", "--vr180-photo", "--chroma", "exact",
                               "--interp", "bilinear", Path("in.png"), Path("out.vr.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The sample rig sees the whole view: nothing outside, so the raw path's black is no matter.
    const std::string raw = RawPath(rgb, {"--chroma", "exact"}, kBigWidth, kBigHeight, kSampleRig);

    // The crop: the eye is the middle half across of a panorama twice its width, all of it down.
    auto image = Exiv2::ImageFactory::open(Path("out.vr.jpg"));
    image->readMetadata();
    const Exiv2::XmpData& xmp = image->xmpData();
    const auto tag = [&](const char* key) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("(none)") : it->toString();
    };
    EXPECT_EQ(tag("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(tag("Xmp.GPano.CroppedAreaLeftPixels"), "256");
    EXPECT_EQ(tag("Xmp.GPano.CroppedAreaTopPixels"), "0");
    EXPECT_EQ(tag("Xmp.GPano.CroppedAreaImageWidthPixels"), "512");
    EXPECT_EQ(tag("Xmp.GPano.CroppedAreaImageHeightPixels"), "512");
    EXPECT_EQ(tag("Xmp.GPano.FullPanoWidthPixels"), "1024");
    EXPECT_EQ(tag("Xmp.GPano.FullPanoHeightPixels"), "512");

    const std::string jpeg = ReadFile(Path("out.vr.jpg"));
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> left = JpegLuma(jpeg, &width, &height);
    ASSERT_EQ(width, kBigEye);
    ASSERT_EQ(height, kBigHeight);
    EXPECT_GT(LumaPsnr(left, kBigEye, kBigHeight, raw, kBigWidth, 0), 40.0);
    EXPECT_LT(LumaPsnr(left, kBigEye, kBigHeight, raw, kBigWidth, kBigEye), 20.0);

    // The extended packet: named by its MD5 digest in the main packet and in every segment.
    std::string guid;
    int segments = 0;
    const std::string extended = ExtendedXmp(jpeg, &guid, &segments);
    ASSERT_FALSE(extended.empty());
    EXPECT_GE(segments, 2);
    std::uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(extended.data()), extended.size());
    char digestText[33];
    for (int i = 0; i < 16; ++i) std::snprintf(digestText + 2 * i, 3, "%02X", digest[i]);
    EXPECT_EQ(guid, digestText);
    EXPECT_EQ(tag("Xmp.xmpNote.HasExtendedXMP"), guid);

    Exiv2::XmpData right;
    ASSERT_EQ(Exiv2::XmpParser::decode(right, extended), 0);
    EXPECT_EQ(right["Xmp.GImage.Mime"].toString(), "image/jpeg");
    const std::string data = right["Xmp.GImage.Data"].toString();
    std::string rightJpeg(data.size(), '\0');
    const long bytes = Exiv2::base64decode(data.c_str(), rightJpeg.data(), rightJpeg.size());
    ASSERT_GT(bytes, 0);
    rightJpeg.resize(static_cast<std::size_t>(bytes));
    const std::vector<std::uint8_t> rightLuma = JpegLuma(rightJpeg, &width, &height);
    ASSERT_EQ(width, kBigEye);
    ASSERT_EQ(height, kBigHeight);
    EXPECT_GT(LumaPsnr(rightLuma, kBigEye, kBigHeight, raw, kBigWidth, kBigEye), 40.0);
    EXPECT_LT(LumaPsnr(rightLuma, kBigEye, kBigHeight, raw, kBigWidth, 0), 20.0);
}

// A directory: every photo in it, under its own name in the output directory, a line each; a photo
// that cannot be read or is no stereo frame is reported and the rest written; an existing output
// is refused before anything is written, and replaced with -y.
TEST_F(PhotoTest, ADirectoryOfPhotosIsOneCommand) {
    ASSERT_EQ(::mkdir(Path("shots").c_str(), 0755), 0);
    const std::vector<std::uint8_t> rgb = Picture();
    std::string error;
    for (const char* name : {"a.png", "b.PNG", "c.png"}) {
        ASSERT_TRUE(nuvrel::tool::WritePng(Path("shots/") + name, rgb.data(), kWidth, kHeight, &error));
    }
    const std::vector<std::uint8_t> narrow = Picture(250, kHeight);
    ASSERT_TRUE(nuvrel::tool::WritePng(Path("shots/narrow.png"), narrow.data(), 250, kHeight, &error));
    WriteFile(Path("shots/broken.jpg"), "not a picture");
    WriteFile(Path("shots/notes.txt"), "a rig on a tripod");

    const Finished run = Tool({"dewarp", "--calib", kRig, "--progress", Path("shots"), Path("vr")});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const char* name : {"a.png", "b.PNG", "c.png"}) {
        int width = 0;
        int height = 0;
        EXPECT_EQ(ReadPngRgb(Path("vr/") + name, &width, &height).size(), rgb.size()) << name;
    }
    struct stat status;
    EXPECT_NE(::stat(Path("vr/broken.jpg").c_str(), &status), 0);
    EXPECT_NE(::stat(Path("vr/narrow.png").c_str(), &status), 0);
    for (const std::string& line : std::vector<std::string>{"photo 1 of 5: " + Path("shots/a.png") + " -> " + Path("vr/a.png"), "photo 5 of 5: ",
          "cannot decode " + Path("shots/broken.jpg"), Path("shots/narrow.png") + " is not a stereo photo",
          std::string("2 of 5 photos failed")}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }

    // A glob, into VR180 photos; then again, refused, and with -y.
    const std::vector<std::string> glob = {"dewarp", "--calib", kRig, "--vr180-photo", Path("shots/[ac].png"),
                                           Path("vr")};
    EXPECT_EQ(Tool(glob).status, 0);
    EXPECT_EQ(::stat(Path("vr/a.vr.jpg").c_str(), &status), 0);
    EXPECT_EQ(::stat(Path("vr/c.vr.jpg").c_str(), &status), 0);
    EXPECT_NE(::stat(Path("vr/b.vr.jpg").c_str(), &status), 0);
    ::unlink(Path("vr/c.vr.jpg").c_str());
    const Finished again = Tool(glob);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(Path("vr/a.vr.jpg") + " exists; -y replaces it"), std::string::npos) << again.err;
    EXPECT_NE(::stat(Path("vr/c.vr.jpg").c_str(), &status), 0);
    std::vector<std::string> replace = glob;
    replace.insert(replace.begin() + 1, "-y");
    EXPECT_EQ(Tool(replace).status, 0);
    EXPECT_EQ(::stat(Path("vr/c.vr.jpg").c_str(), &status), 0);

    // Names that would meet in the output, and an output that is its own input.
    const Finished meeting = Tool({"dewarp", "--calib", kRig, Path("shots/a.png"), Path("vr/a.png"), Path("vr")});
    EXPECT_EQ(meeting.status, 2);
    EXPECT_NE(meeting.err.find("would both be written to"), std::string::npos) << meeting.err;
    const Finished itself = Tool({"dewarp", "--calib", kRig, "-y", Path("shots/a.png"), Path("shots")});
    EXPECT_EQ(itself.status, 1);
    EXPECT_NE(itself.err.find("writing it would destroy it"), std::string::npos) << itself.err;
}


// --- No silent damage. ---

// Widths that are no multiple of 16 (a PNG of 1300 x 488 read 16 bytes past the dewarped
// picture), and the smallest stereo sizes; both directions, each buffer ending at an inaccessible
// page (swscale's reads and writes are outside any sanitizer's sight).
TEST(PhotoColourTest, ConversionsStayInsideTheirBuffers) {
    const std::pair<int, int> sizes[] = {{4, 2}, {12, 6}, {20, 2}, {36, 10}, {1300, 488}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<std::uint8_t> picture = Picture(width, height);
        GuardedBuffer rgb(picture.size());
        std::copy(picture.begin(), picture.end(), rgb.data());
        GuardedBuffer nv21(static_cast<std::size_t>(width) * height * 3 / 2);
        std::string problem;
        ASSERT_TRUE(nuvrel::tool::RgbToFullRangeNv21(rgb.data(), width, height, nv21.data(), &problem)) << problem;
        GuardedBuffer back(picture.size());
        ASSERT_TRUE(nuvrel::tool::FullRangeNv21ToRgb(nv21.data(), width, height, back.data(), &problem)) << problem;
        EXPECT_TRUE(nv21.GuardsIntact());
        EXPECT_TRUE(back.GuardsIntact());
        // The round trip keeps the picture (within 4:2:0's loss on its smooth colours).
        long long error = 0;
        for (std::size_t i = 0; i < picture.size(); ++i) error += std::abs(back.data()[i] - picture[i]);
        EXPECT_LT(static_cast<double>(error) / static_cast<double>(picture.size()), 16.0);
    }
}

// The photo job on such a width writes the PNG (valgrind runs this in scripts/valgrind too).
TEST_F(PhotoTest, APngOfAnOddNumberOfBlocksIsWritten) {
    constexpr int kOddWidth = 1300;
    constexpr int kOddHeight = 488;
    const std::vector<std::uint8_t> rgb = Picture(kOddWidth, kOddHeight);
    std::string error;
    ASSERT_TRUE(nuvrel::tool::WritePng(Path("in.png"), rgb.data(), kOddWidth, kOddHeight, &error)) << error;
    // The library's own sampling on both paths (their defaults differ: photo_test's first test).
    const Finished run = Tool({"dewarp", "--calib", kRig, "--outside", "edge", "--chroma", "exact", "--interp",
                               "bilinear", Path("in.png"), Path("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string raw = RawPath(rgb, {"--outside", "edge", "--chroma", "exact"}, kOddWidth, kOddHeight);
    std::vector<std::uint8_t> expected(rgb.size());
    ASSERT_TRUE(nuvrel::tool::FullRangeNv21ToRgb(reinterpret_cast<const std::uint8_t*>(raw.data()), kOddWidth,
                                                 kOddHeight, expected.data(), &error));
    int width = 0;
    int height = 0;
    EXPECT_TRUE(ReadPngRgb(Path("out.png"), &width, &height) == expected);
}

bool HaveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, or "(failed)".
std::string Shell(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(failed)";
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    return ::pclose(pipe) == 0 ? out : "(failed)" + out;
}

// A JPEG of the test picture with grain, so that its entropy-coded data is long.
std::string GrainyJpeg(int width = kWidth, int height = kHeight) {
    const std::vector<std::uint8_t> rgb = Picture(width, height, 30);
    std::string nv21(static_cast<std::size_t>(width) * height * 3 / 2, '\0');
    std::string error;
    EXPECT_TRUE(nuvrel::tool::RgbToFullRangeNv21(rgb.data(), width, height,
                                                 reinterpret_cast<std::uint8_t*>(nv21.data()), &error));
    std::vector<std::uint8_t> i420 = ToI420(nv21, width, height);
    std::string jpeg;
    EXPECT_TRUE(nuvrel::tool::EncodeJpeg(
        nuvrel::stereo::PackedFrame(i420.data(), nuvrel::stereo::PixelFormat::kI420, width, height), width, height,
        90, {}, &jpeg, &error));
    return jpeg;
}

// A picture cut short or damaged fails with the reason and leaves no output; among others, the
// others are written and the count of failures ends the run.
TEST_F(PhotoTest, ADamagedPictureFails) {
    const std::string jpeg = GrainyJpeg();
    std::string damagedScan = jpeg;
    const std::size_t scan = damagedScan.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);
    for (std::size_t k = 600; k < 700; ++k) damagedScan[scan + k] = static_cast<char>(k % 7 == 0 ? 0xff : damagedScan[scan + k] ^ 0x3c);
    const std::vector<std::uint8_t> rgb = Picture(kWidth, kHeight, 30);
    std::string error;
    ASSERT_TRUE(nuvrel::tool::WritePng(Path("good.png"), rgb.data(), kWidth, kHeight, &error));
    std::string badCrc = ReadFile(Path("good.png"));
    badCrc[badCrc.find("IDAT") + 2000] ^= 0x55;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"scan.jpg", damagedScan},
        {"crc.png", badCrc},
    };
    ASSERT_EQ(::mkdir(Path("shots").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(Path("good.png").c_str(), Path("shots/good.png").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("shots/") + c.name, c.bytes);
        const Finished run = Tool({"dewarp", "--calib", kRig, Path("shots/") + c.name, Path("out.jpg")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cannot decode " + Path("shots/") + c.name + ": its data is damaged or cut short"),
                  std::string::npos)
            << run.err;
        struct stat status;
        EXPECT_NE(::stat(Path("out.jpg").c_str(), &status), 0);
    }
    const Finished batch = Tool({"dewarp", "--calib", kRig, Path("shots"), Path("vr")});
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_NE(batch.err.find("3 of 4 photos failed"), std::string::npos) << batch.err;
    struct stat status;
    EXPECT_EQ(::stat(Path("vr/good.png").c_str(), &status), 0);
    EXPECT_NE(::stat(Path("vr/cut.jpg").c_str(), &status), 0);
}

// A grey JPEG of one component, as cameras and editors write them (ffmpeg's encoder cannot).
std::string GreyJpeg(int width, int height, std::uint8_t level) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width), level);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return jpeg;
}

// Flat white and black fields in every way a decoder reports their range: white comes out at 255
// and black at 0 in a PNG and in a JPEG (a lossy WebP is decoded as limited range, a JPEG tagged
// as such too; a grey JPEG's and a grey TIFF's range is unknown, and they use every level).
TEST_F(PhotoTest, BlackAndWhiteStayAtTheEndsOfTheRange) {
    if (!HaveCommand("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    constexpr int kFieldWidth = 128;
    constexpr int kFieldHeight = 64;
    struct Field {
        const char* name;
        const char* ffmpegOutput;  // ffmpeg's options for the output file; empty: a grey JPEG of libjpeg
    };
    const Field fields[] = {
        {"webp", "-c:v libwebp -lossless 0"},
        {"jpg", "-pix_fmt yuv420p -strict -1"},  // limited range, tagged CS=ITU601
        {"tif", "-pix_fmt gray"},
        {"png", "-pix_fmt gray"},
        {"jpeg", ""},
    };
    for (const Field& field : fields) {
        for (const auto& [colour, level] : {std::pair<const char*, int>{"white", 255}, {"black", 0}}) {
            SCOPED_TRACE(std::string(field.name) + " " + colour);
            const std::string in = Path(std::string(colour) + "." + field.name);
            if (*field.ffmpegOutput == '\0') {
                WriteFile(in, GreyJpeg(kFieldWidth, kFieldHeight, static_cast<std::uint8_t>(level)));
            } else {
                const std::string made = Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=" +
                                               std::string(colour) + ":s=" + std::to_string(kFieldWidth) + "x" +
                                               std::to_string(kFieldHeight) + " -frames:v 1 " + field.ffmpegOutput +
                                               " " + in);
                ASSERT_EQ(made.find("(failed)"), std::string::npos) << made;
            }
            for (const char* out : {"out.png", "out.jpg"}) {
                // Bilinear: Lanczos rings on a lossy WebP's grain by a code or two, which is no
                // matter of the range.
                const Finished run = Tool(
                    {"dewarp", "--calib", kRig, "--outside", "edge", "--interp", "bilinear", "-y", in, Path(out)});
                ASSERT_EQ(run.status, 0) << run.err;
                int width = 0;
                int height = 0;
                const std::vector<std::uint8_t> samples = std::string(out) == "out.png"
                                                              ? ReadPngRgb(Path(out), &width, &height)
                                                              : JpegLuma(ReadFile(Path(out)), &width, &height);
                ASSERT_FALSE(samples.empty()) << out;
                const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
                EXPECT_LE(std::abs(*low - level), 1) << out;
                EXPECT_LE(std::abs(*high - level), 1) << out;
            }
        }
    }
}

// A small ICC profile for RGB displays, named "Rig P3": the header, a description and a white point.
std::string IccProfile() {
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto be16 = [](std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
    const auto s15 = [&](double v) { return be32(static_cast<std::uint32_t>(std::lround(v * 65536))); };
    const std::string d50 = s15(0.9642) + s15(1.0) + s15(0.8249);
    const std::string text("Rig P3\0", 7);
    std::string description = "desc" + std::string(4, '\0') + be32(text.size()) + text + std::string(4 + 4 + 2 + 1 + 67, '\0');
    description.resize((description.size() + 3) / 4 * 4, '\0');
    const std::string whitePoint = "XYZ " + std::string(4, '\0') + d50;
    const std::uint32_t first = 128 + 4 + 2 * 12;
    const std::string table = be32(2) + "desc" + be32(first) + be32(description.size()) + "wtpt" +
                              be32(first + description.size()) + be32(whitePoint.size());
    const std::uint32_t size = first + description.size() + whitePoint.size();
    std::string header = be32(size) + std::string(4, '\0') + be32(0x02100000) + "mntrRGB XYZ " + be16(2026) + be16(1) +
                         be16(1) + std::string(6, '\0') + "acsp" + std::string(4 + 4 + 8 + 8 + 4, '\0') + d50;
    header.resize(128, '\0');
    return header + table + description + whitePoint;
}

// Photos given an ICC profile, XMP, IPTC and EXIF by exiftool: each output keeps them (a PNG has no
// place for IPTC, and says so) and its EXIF is valid for it; a TIFF's own layout fields do not
// follow it into a JPEG.
TEST_F(PhotoTest, APhotoKeepsItsMetadataValidForTheOutput) {
    if (!HaveCommand("ffmpeg") || !HaveCommand("exiftool")) GTEST_SKIP() << "ffmpeg or exiftool is not installed";
    WriteFile(Path("rig.icc"), IccProfile());
    struct Case {
        const char* in;
        const char* out;
        bool vr180;
    };
    const Case cases[] = {
        {"in.jpg", "out.jpg", false}, {"in.jpg", "out.png", false}, {"in.jpg", "out.vr.jpg", true},
        {"in.png", "out.jpg", false}, {"in.tif", "out.jpg", false}, {"in.tif", "out.vr.jpg", true},
        {"in.tif", "out.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const std::string in = Path(c.in);
        const std::string made = Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=256x128 -frames:v 1 " +
                                       in + " && exiftool -q -overwrite_original '-ICC_Profile<=" + Path("rig.icc") +
                                       "' '-XMP-dc:Title=Rig at dawn' -IPTC:Keywords=tripod '-Make=Rig Camera' " +
                                       "'-DateTimeOriginal=2026:12:31 10:00:00' " + in + " 2>&1");
        ASSERT_EQ(made.find("(failed)"), std::string::npos) << made;
        std::vector<std::string> args = {"dewarp", "--calib", kRig, "-y"};
        if (c.vr180) args.push_back("--vr180-photo");
        args.insert(args.end(), {in, Path(c.out)});
        const Finished run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const bool png = std::string(c.out).find(".png") != std::string::npos;
        EXPECT_EQ(run.err.find("its IPTC is not carried into") != std::string::npos, png) << run.err;
        const std::string tags = Shell("exiftool -validate -warning -a -s -s -ProfileDescription -Title -Keywords "
                                       "-Make -DateTimeOriginal -ProjectionType " + Path(c.out));
        std::string expected = "Validate: OK\nProfileDescription: Rig P3\nTitle: Rig at dawn\n";
        expected += png ? "" : "Keywords: tripod\n";
        expected += "Make: Rig Camera\nDateTimeOriginal: 2026:12:31 10:00:00\n";
        expected += c.vr180 ? "ProjectionType: equirectangular\n" : "";
        EXPECT_EQ(tags, expected);
    }
}

// JPEG's other names are JPEGs; a name the tool does not know blames the input, not the output;
// an output directory is created with its parents.
TEST_F(PhotoTest, PhotoNamesAndOutputDirectories) {
    const std::string jpeg = GrainyJpeg();
    struct Case {
        const char* in;
        const char* out;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"a.jfif", "out.jpg", 0, ""},
        {"a.JPE", "out.jpg", 0, ""},
        {"a.jpg", "out.jpe", 0, ""},
        {"a.jpg", "out.jfif", 0, ""},
        {"noname", "out.jpg", 2, "noname is not a photo name: photos are read by their extension (.jpg, .jpeg, .jpe"},
        {"a.jpg", "deep/er/", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        WriteFile(Path(c.in), jpeg);
        const Finished run = Tool({"dewarp", "--calib", kRig, "-y", Path(c.in), Path(c.out)});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.status == 0) {
            const std::string out = std::string(c.out).back() == '/' ? Path(c.out) + c.in : Path(c.out);
            int width = 0;
            int height = 0;
            EXPECT_EQ(JpegLuma(ReadFile(out), &width, &height).size(), static_cast<std::size_t>(kWidth) * kHeight);
        }
    }
}

// VR180 photos written into the photos' own directory are outputs of ours on the next run: skipped
// with a note, not taken as photos (which refused the whole run).
TEST_F(PhotoTest, AVr180PhotoIsNotTakenAsAPhoto) {
    ASSERT_EQ(::mkdir(Path("shots").c_str(), 0755), 0);
    WriteFile(Path("shots/a.jpg"), GrainyJpeg());
    const std::vector<std::string> run = {"dewarp", "--calib", kRig, "-y", "--vr180-photo", Path("shots"),
                                          Path("shots")};
    ASSERT_EQ(Tool(run).status, 0);
    const Finished again = Tool(run);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(Path("shots/a.vr.jpg") + " is a VR180 photo already (GPano XMP): skipped"),
              std::string::npos)
        << again.err;
    struct stat status;
    EXPECT_NE(::stat(Path("shots/a.vr.vr.jpg").c_str(), &status), 0);
    EXPECT_EQ(::stat(Path("shots/a.vr.jpg").c_str(), &status), 0);
    // Named alone, it leaves nothing to do.
    const Finished alone = Tool({"dewarp", "--calib", kRig, Path("shots/a.vr.jpg"), Path("b.jpg")});
    EXPECT_EQ(alone.status, 1) << alone.err;
    EXPECT_NE(alone.err.find("no photo left to dewarp"), std::string::npos) << alone.err;
}

}  // namespace

// The calibration as a photo job takes it: warnings that check gives shown once at the start
// (hidden by --quiet), refused under --strict before any photo is written, and a file that cannot
// be opened said as every face says it.
TEST(PhotoCalibrationTest, PhotosSayWhatIsWrongWithTheCalibration) {
    nuvrel::test::ScratchDirectory scratch("nuvrel_photo_calibration_test");
    const std::vector<std::uint8_t> rgb = Picture();
    std::string error;
    ASSERT_TRUE(nuvrel::tool::WritePng(scratch.Path("in.png"), rgb.data(), kWidth, kHeight, &error)) << error;
    const std::string suspect = std::string(NUVREL_TEST_DATA_DIR) + "/warn_misspelt_key.txt";
    const std::string unknownKey = "nuvrel dewarp: warning: " + suspect + ":5: unknown key";
    const std::string missing = scratch.Path("missing.txt");
    struct Case {
        std::string calibration;
        std::string option;
        int status;
        std::string said;      // in standard error
        std::string notSaid;   // not in it
    };
    const Case cases[] = {
        {suspect, "--progress", 0, unknownKey, "refused"},
        {suspect, "--quiet", 0, "", "warning"},
        {suspect, "--strict", 1, "calibration refused under --strict: " + suspect + " draws 2 warnings", "written"},
        {missing, "--quiet", 1, "nuvrel dewarp: Calibration file not found: " + missing + ": cannot open: No such file", "rejected"},
    };
    for (const Case& c : cases) {
        const std::string out = scratch.Path("out.png");
        ::unlink(out.c_str());
        const std::string errPath = scratch.Path("err.txt");
        const std::string command = kTool + " dewarp --calib '" + c.calibration + "' " + c.option + " '" +
                                    scratch.Path("in.png") + "' '" + out + "' 2> '" + errPath + "'";
        const int status = std::system(command.c_str());
        const std::string err = ReadFile(errPath);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.option << "\n" << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << c.said << "\n" << err;
        EXPECT_EQ(err.find(c.notSaid), std::string::npos) << c.notSaid << "\n" << err;
        struct stat written;
        EXPECT_EQ(::stat(out.c_str(), &written) == 0, c.status == 0) << c.option;
    }
}
