// The whole road: a calibration file, set-up, several side-by-side frames rendered from a
// synthetic scene through each eye's lens model, the dewarped views compared with the ideal
// latitude/longitude rendering, then tear-down.
//
// The left eye looks straight ahead; the right eye is turned by 0.3 rad about its optical axis. Both
// dewarped views must show the same scene where the grid puts it: that checks the projection, the
// rotation's direction (R * v from output to camera) and the tables' axes, not only the plumbing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "scene/fisheye_scene.h"
#include "support/log_capture.h"

namespace {

using nuvrel::scene::Nv21Image;

constexpr int kEyeWidth = 160;
constexpr int kEyeHeight = 120;
constexpr double kTurn = 0.3;  // the right eye's rotation about z, radians

// A rig calibrated at the eye size, principal points off the image centre; with scaleX, scaleY
// the same rig calibrated at (scaleX x 160) x (scaleY x 120): the focal lengths and the principal
// points' y scale with the height, the principal points' x with the width.
std::string WriteCalibration(int scaleX = 1, int scaleY = 1) {
    const std::string path = "/tmp/nuvrel_road_" + std::to_string(getpid()) + "_" + std::to_string(scaleX) + "x" +
                             std::to_string(scaleY) + ".txt";
    std::ofstream file(path);
    const auto camera = [&](double focal, double x, double y) {
        file << "size_x: " << kEyeWidth * scaleX << "\nsize_y: " << kEyeHeight * scaleY
             << "\nfocal_length: " << focal * scaleY << "\nprincipal_point: [" << x * scaleX << ", " << y * scaleY
             << "]\npixel_aspect_ratio: 1\n";
    };
    file << "[Left]\n";
    camera(32, 78.5, 61.25);
    file << "radial_distortion: [0.05, -0.01, 0.002]\n"
            "tangential_distortion: [0.002, -0.001]\nposition: [0, 0, 0]\norientation: [0, 0, 0]\n\n[Right]\n";
    camera(31, 81, 59);
    file << "radial_distortion: [0.04, -0.008, 0.001]\n"
            "tangential_distortion: [-0.001, 0.002]\nposition: [0.06, 0, 0]\norientation: [0, 0, "
         << kTurn << "]\n\n[IMU]\ntime_offset_in_ms: 0\norientation: 0 0 0\n";
    return path;
}

struct Eyes {
    Nv21Image left{kEyeWidth, kEyeHeight};
    Nv21Image right{kEyeWidth, kEyeHeight};
};

// Runs one side-by-side frame through the library.
Eyes Dewarp(const Nv21Image& left, const Nv21Image& right) {
    std::vector<std::uint8_t> frame = nuvrel::scene::SideBySide(left, right);
    Eyes out;
    EXPECT_EQ(nuvrel_main(frame.data(), 2 * kEyeWidth, kEyeHeight, 2 * kEyeWidth, kEyeHeight, out.left.bytes.data(),
                          out.right.bytes.data()),
              0);
    return out;
}

// A fisheye image that is dark except for a small bright spot at (x, y).
Nv21Image Spot(double x, double y) {
    Nv21Image image(kEyeWidth, kEyeHeight);
    for (int row = 0; row < kEyeHeight; ++row) {
        for (int column = 0; column < kEyeWidth; ++column) {
            const double d2 = (column - x) * (column - x) + (row - y) * (row - y);
            const long value = std::lround(16 + 200 * std::exp(-d2 / 4.5));
            image.luma()[row * kEyeWidth + column] = static_cast<std::uint8_t>(value);
        }
    }
    std::fill(image.chroma(), image.bytes.data() + image.bytes.size(), 128);
    return image;
}

// Brightness-weighted centre (column, row) of everything above the dark background.
Eigen::Vector2d Centroid(const Nv21Image& image) {
    double sum = 0, sx = 0, sy = 0;
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const double w = std::max(0, image.luma()[row * image.width + column] - 17);
            sum += w;
            sx += w * column;
            sy += w * row;
        }
    }
    return sum > 0 ? Eigen::Vector2d(sx / sum, sy / sum) : Eigen::Vector2d(-1, -1);
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        nuvrel_deinit();
        nuvrel::test::ClearLog();
        path_ = WriteCalibration();
        ASSERT_EQ(nuvrel_init_mapping(path_.c_str(), 2 * kEyeWidth, kEyeHeight), 0);
        CameraModel lm, rm;
        CameraDistort ld, rd;
        ASSERT_EQ(nuvrel_read_param(path_.c_str(), lm, ld, rm, rd, kEyeWidth, kEyeHeight), 0);
        leftLens_ = nuvrel::scene::LensOf(lm, ld);
        rightLens_ = nuvrel::scene::LensOf(rm, rd);
    }
    void TearDown() override {
        nuvrel_deinit();
        std::remove(path_.c_str());
    }

    std::string path_;
    nuvrel::scene::Lens leftLens_{}, rightLens_{};
};

TEST_F(Road, CalibrationToDewarpedFramesToTearDown) {
    EXPECT_EQ(width, kEyeWidth);
    EXPECT_EQ(height, kEyeHeight);
    ASSERT_EQ(nuvrel::test::CapturedLog().size(), 2u);
    EXPECT_EQ(nuvrel::test::CapturedLog()[0].message.rfind("left camera: size_x: 160, size_y: 120, fx: 32.0", 0), 0u);

    const Nv21Image ideal = nuvrel::scene::RenderLatLong(kEyeWidth, kEyeHeight);
    const auto leftMask = nuvrel::scene::VisibleMask(leftLens_, kEyeWidth, kEyeHeight);
    const auto rightMask = nuvrel::scene::VisibleMask(rightLens_, kEyeWidth, kEyeHeight);
    // The lens sees most of the half-sphere: the mask is not a handful of pixels.
    EXPECT_GT(std::count(leftMask.begin(), leftMask.end(), 1), kEyeWidth * kEyeHeight * 8 / 10);
    EXPECT_GT(std::count(rightMask.begin(), rightMask.end(), 1), kEyeWidth * kEyeHeight * 8 / 10);

    // Frame 1: the scene through both lenses. Each eye's view is the ideal view.
    const Nv21Image leftFisheye = nuvrel::scene::RenderFisheye(leftLens_, kEyeWidth, kEyeHeight);
    const Nv21Image rightFisheye = nuvrel::scene::RenderFisheye(rightLens_, kEyeWidth, kEyeHeight);
    const Eyes first = Dewarp(leftFisheye, rightFisheye);
    EXPECT_GE(nuvrel::scene::LumaPsnr(first.left, ideal, leftMask), 40.0);
    EXPECT_GE(nuvrel::scene::LumaPsnr(first.right, ideal, rightMask), 40.0);
    EXPECT_GE(nuvrel::scene::ChromaPsnr(first.left, ideal, leftMask), 30.0);
    EXPECT_GE(nuvrel::scene::ChromaPsnr(first.right, ideal, rightMask), 30.0);
    // The turned eye's raw image is not the straight one's: its view matches only once R is taken out.
    EXPECT_LT(nuvrel::scene::LumaPsnr(rightFisheye, ideal, rightMask), 25.0);

    // Each marker shows its own colour where the grid puts its direction, in both views.
    for (const auto& marker : nuvrel::scene::SceneMarkers()) {
        const Eigen::Vector3d direction(std::cos(marker.latitude) * std::cos(marker.longitude),
                                        std::sin(marker.latitude),
                                        std::cos(marker.latitude) * std::sin(marker.longitude));
        const Eigen::Vector2d at = nuvrel::scene::GridPosition(direction, kEyeWidth, kEyeHeight);
        const int column = static_cast<int>(std::lround(at.x())) & ~1;
        const int row = static_cast<int>(std::lround(at.y())) & ~1;
        for (const Nv21Image* view : {&first.left, &first.right}) {
            const std::uint8_t* pair = view->chroma() + (row / 2) * kEyeWidth + column;
            const char* eye = view == &first.left ? " left" : " right";
            EXPECT_NEAR(pair[0], marker.colour.v, 12) << marker.name << eye;
            EXPECT_NEAR(pair[1], marker.colour.u, 12) << marker.name << eye;
        }
    }

    // Frame 2: a spot at each principal point lands at the centre of each view. Frame 3: a spot 0.6
    // rad right of each principal point stays on the centre row of the straight eye's view and is
    // turned upward in the turned eye's view: R turns +x toward +y (down), so the camera's right is
    // the view's direction R^T x, up and to the right by the right-hand rule.
    {
        const Eyes centre = Dewarp(Spot(leftLens_.cx, leftLens_.cy), Spot(rightLens_.cx, rightLens_.cy));
        const Eigen::Vector2d middle((kEyeWidth - 1) / 2.0, (kEyeHeight - 1) / 2.0);
        EXPECT_LT((Centroid(centre.left) - middle).norm(), 0.5) << Centroid(centre.left).transpose();
        EXPECT_LT((Centroid(centre.right) - middle).norm(), 0.5) << Centroid(centre.right).transpose();
    }
    const double beta = 0.6;
    const Eigen::Vector3d cameraRight(std::sin(beta), 0.0, std::cos(beta));
    const Eigen::Vector2d leftSpot = nuvrel::scene::ProjectToImage(leftLens_, cameraRight);
    const Eigen::Vector2d rightSpot = nuvrel::scene::ProjectToImage(rightLens_, cameraRight);
    const Eyes turned = Dewarp(Spot(leftSpot.x(), leftSpot.y()), Spot(rightSpot.x(), rightSpot.y()));
    const Eigen::Vector3d seen(std::cos(kTurn) * std::sin(beta), -std::sin(kTurn) * std::sin(beta), std::cos(beta));
    const Eigen::Vector2d expectedRight = nuvrel::scene::GridPosition(seen, kEyeWidth, kEyeHeight);
    const Eigen::Vector2d expectedLeft = nuvrel::scene::GridPosition(cameraRight, kEyeWidth, kEyeHeight);
    EXPECT_LT((Centroid(turned.left) - expectedLeft).norm(), 1.0) << Centroid(turned.left).transpose();
    EXPECT_LT((Centroid(turned.right) - expectedRight).norm(), 1.0) << Centroid(turned.right).transpose();
    EXPECT_NEAR(Centroid(turned.left).y(), (kEyeHeight - 1) / 2.0, 0.5);
    EXPECT_LT(Centroid(turned.right).y(), (kEyeHeight - 1) / 2.0 - 3.0) << "turned the wrong way";
    EXPECT_GT(Centroid(turned.right).x(), (kEyeWidth - 1) / 2.0 + 10.0);

    // Frame 4: the negative of the scene; then frame 1 again gives the same bytes as before.
    const nuvrel::scene::Scene negative = [](const Eigen::Vector3d& d) {
        const nuvrel::scene::Colour c = nuvrel::scene::SceneColour(d);
        return nuvrel::scene::Colour{255.0 - c.y, 255.0 - c.u, 255.0 - c.v};
    };
    const Eyes third = Dewarp(nuvrel::scene::RenderFisheye(leftLens_, kEyeWidth, kEyeHeight, negative),
                              nuvrel::scene::RenderFisheye(rightLens_, kEyeWidth, kEyeHeight, negative));
    const Nv21Image idealNegative = nuvrel::scene::RenderLatLong(kEyeWidth, kEyeHeight, negative);
    EXPECT_GE(nuvrel::scene::LumaPsnr(third.left, idealNegative, leftMask), 40.0);
    EXPECT_GE(nuvrel::scene::LumaPsnr(third.right, idealNegative, rightMask), 40.0);
    const Eyes again = Dewarp(leftFisheye, rightFisheye);
    EXPECT_EQ(again.left.bytes, first.left.bytes);
    EXPECT_EQ(again.right.bytes, first.right.bytes);

    // Tear-down releases everything; a frame afterwards passes the halves through.
    EXPECT_EQ(nuvrel_deinit(), 0);
    EXPECT_EQ(lmap_yx, nullptr);
    EXPECT_EQ(lmap_yy, nullptr);
    EXPECT_EQ(rmap_yx, nullptr);
    EXPECT_EQ(rmap_yy, nullptr);
    EXPECT_EQ(img_l, nullptr);
    EXPECT_EQ(img_r, nullptr);
    const Eyes passed = Dewarp(leftFisheye, rightFisheye);
    EXPECT_EQ(passed.left.bytes, leftFisheye.bytes);
    EXPECT_EQ(passed.right.bytes, rightFisheye.bytes);
}

// The same rig calibrated at another size and aspect than the frames (twice the eye's width, four
// times its height) must give the same tables and the same dewarped frames as the calibration at
// the eye's size: the intrinsics are scaled to the frames, each by the ratio of its own axis.
TEST_F(Road, CalibrationAtAnotherSizeIsScaledToTheFrames) {
    const std::size_t tableBytes = sizeof(int) * kEyeWidth * kEyeHeight;
    std::vector<std::vector<int>> tables;
    for (const int* table : {lmap_yx, lmap_yy, rmap_yx, rmap_yy}) {
        tables.emplace_back(table, table + kEyeWidth * kEyeHeight);
    }
    const Nv21Image leftFisheye = nuvrel::scene::RenderFisheye(leftLens_, kEyeWidth, kEyeHeight);
    const Nv21Image rightFisheye = nuvrel::scene::RenderFisheye(rightLens_, kEyeWidth, kEyeHeight);
    const Eyes atEyeSize = Dewarp(leftFisheye, rightFisheye);

    const std::string scaled = WriteCalibration(2, 4);
    nuvrel::test::ClearLog();
    ASSERT_EQ(nuvrel_init_mapping(scaled.c_str(), 2 * kEyeWidth, kEyeHeight), 0);
    std::remove(scaled.c_str());
    ASSERT_EQ(nuvrel::test::CapturedLog().size(), 2u);
    EXPECT_EQ(nuvrel::test::CapturedLog()[0].message.rfind("left camera: size_x: 320, size_y: 480, fx: 32.0", 0), 0u)
        << nuvrel::test::CapturedLog()[0].message;
    const char* names[] = {"lmap_yx", "lmap_yy", "rmap_yx", "rmap_yy"};
    const int* built[] = {lmap_yx, lmap_yy, rmap_yx, rmap_yy};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(built[i], nullptr) << names[i];
        EXPECT_EQ(std::memcmp(built[i], tables[i].data(), tableBytes), 0) << names[i];
    }
    const Eyes scaledEyes = Dewarp(leftFisheye, rightFisheye);
    EXPECT_EQ(scaledEyes.left.bytes, atEyeSize.left.bytes);
    EXPECT_EQ(scaledEyes.right.bytes, atEyeSize.right.bytes);
    const Nv21Image ideal = nuvrel::scene::RenderLatLong(kEyeWidth, kEyeHeight);
    EXPECT_GE(
        nuvrel::scene::LumaPsnr(scaledEyes.left, ideal, nuvrel::scene::VisibleMask(leftLens_, kEyeWidth, kEyeHeight)),
        40.0);
    EXPECT_GE(
        nuvrel::scene::LumaPsnr(scaledEyes.right, ideal, nuvrel::scene::VisibleMask(rightLens_, kEyeWidth, kEyeHeight)),
        40.0);
}

}  // namespace
