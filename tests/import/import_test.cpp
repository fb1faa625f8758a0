// Import of OpenCV and Kalibr stereo fisheye calibrations, checked against OpenCV itself.
//
// The test rig: two 1280 x 960 fisheye cameras with fx != fy and a fourth radial term (which the
// library's model cannot hold), turned 1.5 degrees against each other, 64 mm apart. OpenCV writes it
// with cv::FileStorage (YAML, XML and JSON, each spelling of the keys); tests/data/import/camchain.yaml
// holds the same rig as Kalibr writes it. Each import must project like the source: a direction of an
// eye's output view goes, through the imported orientation and lens (the library's records, read
// from the written file), to within 0.5 px of where cv::fisheye::distortPoints puts it after
// cv::fisheye::stereoRectify's rotation, up to 80 degrees off axis; and every entry of the library's
// tables for a turned rig is within the reported error of OpenCV's point, through the whole view
// (beyond 90 degrees off the camera's axis too). The end-to-end proof: small
// bright markers far away, rendered into both fisheye images through the source model and dewarped by
// the library with the imported file, land on the same output row of both eyes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "nuvrel.h"
#include "scene/fisheye_scene.h"
#include "stereo_import.h"
#include "support/scratch_files.h"
#include "support/tool_run.h"

namespace {

namespace import = nuvrel::import;
namespace scene = nuvrel::scene;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

const std::string kCamchain = std::string(NUVREL_IMPORT_DATA_DIR) + "/camchain.yaml";

// A source camera as OpenCV's fisheye model has it.
struct Camera {
    double fx, fy, cx, cy;
    double alpha;  // skew; K(0, 1) = fx alpha
    double d[4];
};

struct Rig {
    Camera left, right;
    cv::Vec3d rotation;     // x1 = R x0 + T, R as a rotation vector
    cv::Vec3d translation;  // metres
};

// The rig of camchain.yaml.
const Rig kRig{{300.2, 300.0, 642.5, 478.3, 0.0, {0.021, -0.0043, 0.0011, -0.00013}},
               {298.6, 298.9, 636.1, 483.7, 0.0, {0.019, -0.0031, 0.0008, -0.0001}},
               cv::Vec3d(0.012, -0.021, 0.008),
               cv::Vec3d(-0.0641, 0.0004, -0.0006)};

cv::Matx33d CameraMatrix(const Camera& c) { return {c.fx, c.fx * c.alpha, c.cx, 0, c.fy, c.cy, 0, 0, 1}; }
cv::Vec4d Distortion(const Camera& c) { return {c.d[0], c.d[1], c.d[2], c.d[3]}; }
cv::Matx33d RotationMatrix(const cv::Vec3d& w) {
    cv::Matx33d r;
    cv::Rodrigues(w, r);
    return r;
}
Eigen::Matrix3d ToEigen(const cv::Matx33d& m) {
    Eigen::Matrix3d e;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) e(r, c) = m(r, c);
    return e;
}

using nuvrel::test::ReadFile;
using nuvrel::test::WriteFile;

// How an OpenCV file spells the calibration.
struct Spelling {
    const char* name;           // file name: .yml or .xml picks FileStorage's format
    const char* cameraKeys[2];  // K1/K2 or M1/M2
    bool rotationVector;        // R as a rotation vector instead of a matrix
    bool imageSize;             // image_width and image_height present
};

void WriteOpenCv(const std::string& path, const Spelling& spelling, const Rig& rig) {
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    if (spelling.imageSize) storage << "image_width" << kWidth << "image_height" << kHeight;
    storage << spelling.cameraKeys[0] << cv::Mat(CameraMatrix(rig.left)) << "D1" << cv::Mat(Distortion(rig.left));
    storage << spelling.cameraKeys[1] << cv::Mat(CameraMatrix(rig.right)) << "D2" << cv::Mat(Distortion(rig.right));
    if (spelling.rotationVector) {
        storage << "R" << cv::Mat(rig.rotation);
    } else {
        storage << "R" << cv::Mat(RotationMatrix(rig.rotation));
    }
    storage << "T" << cv::Mat(rig.translation);
}

// What an import yields, through the importer's own steps.
struct Imported {
    import::SourceRig source;
    import::LensFit fits[2];
    import::RigAlignment alignment;
    std::string text;
};

bool Import(const std::string& from, const std::string& path, const import::OpenCvOptions& options, Imported* out,
            std::string* error) {
    const bool read = from == "kalibr" ? import::ReadKalibrCamchain(path, &out->source, error)
                                       : import::ReadOpenCvCalibration({path}, options, &out->source, error);
    if (!read || !import::AlignRig(out->source.rotation, out->source.translation, &out->alignment, error)) {
        return false;
    }
    out->fits[0] = import::FitLens(out->source.cameras[0], out->alignment.left);
    out->fits[1] = import::FitLens(out->source.cameras[1], out->alignment.right);
    out->text = import::FormatCalibration(kWidth, kHeight, out->fits[0], out->fits[1], out->alignment);
    return true;
}

class ImportTest : public ::testing::Test {
protected:
    void TearDown() override { nuvrel_deinit(); }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }

    // The library's records for the written file, at the calibrated size.
    struct Records {
        CameraModel model[2];
        CameraDistort distort[2];
    };
    Records ReadRecords(const std::string& text) {
        const std::string path = Path("imported.txt");
        WriteFile(path, text);
        Records records{};
        EXPECT_EQ(nuvrel_read_param(path.c_str(), records.model[0], records.distort[0], records.model[1],
                                    records.distort[1], kWidth, kHeight),
                  0)
            << text;
        return records;
    }

    // A rig written by OpenCV, imported, and each eye's tables built from the written file at the
    // calibrated size.
    struct Tabled {
        Imported imported;
        Records records;
        std::unique_ptr<int[]> maps[2][2];  // [eye][x, y]
    };
    void ImportWithTables(const Rig& rig, const std::string& name, Tabled* out) {
        const std::string path = Path(name);
        WriteOpenCv(path, {name.c_str(), {"K1", "K2"}, false, true}, rig);
        std::string error;
        ASSERT_TRUE(Import("opencv", path, {}, &out->imported, &error)) << error;
        out->records = ReadRecords(out->imported.text);
        for (int eye = 0; eye < 2; ++eye) {
            int* mapX = nullptr;
            int* mapY = nullptr;
            ASSERT_EQ(nuvrel_fisheye(out->records.model[eye], out->records.distort[eye], kWidth, kHeight, &mapX, &mapY,
                                     0, 0, 0.0),
                      0);
            out->maps[eye][0].reset(mapX);
            out->maps[eye][1].reset(mapY);
        }
    }

    nuvrel::test::ScratchDirectory scratch_{"nuvrel_import_test"};
};

// Largest distance between OpenCV's image point and the imported eye's, over camera directions up to
// maxAngle off axis: OpenCV projects the camera direction c with distortPoints; the imported eye
// projects the output direction that stereoRectify gives c (rectification * c) through its
// orientation and lens, so a wrong orientation shows as much as a wrong lens.
double WorstDistance(const Camera& camera, const cv::Matx33d& rectification, const CameraModel& model,
                     const CameraDistort& distort, double maxAngle) {
    const scene::Lens lens = scene::LensOf(model, distort);
    const Eigen::Matrix3d toOutput = ToEigen(rectification);
    std::vector<cv::Vec2d> normalized;
    std::vector<Eigen::Vector2d> imported;
    for (double theta = 0.0; theta <= maxAngle + 1e-12; theta += kDegree) {
        for (int step = 0; step < 36; ++step) {
            const double azimuth = step * 10 * kDegree;
            const Eigen::Vector3d c(std::sin(theta) * std::cos(azimuth), std::sin(theta) * std::sin(azimuth),
                                    std::cos(theta));
            normalized.emplace_back(c.x() / c.z(), c.y() / c.z());
            imported.push_back(scene::ProjectToImage(lens, lens.rotation * (toOutput * c)));
        }
    }
    std::vector<cv::Vec2d> source;
    cv::fisheye::distortPoints(normalized, source, CameraMatrix(camera), Distortion(camera), camera.alpha);
    double worst = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        worst = std::max(worst, (imported[i] - Eigen::Vector2d(source[i][0], source[i][1])).norm());
    }
    return worst;
}

struct Rectification {
    cv::Matx33d left, right;  // rectified direction = left * camera-0 direction (right: camera 1)
};
Rectification OpenCvRectification(const Rig& rig) {
    cv::Mat r1, r2, p1, p2, q;
    cv::fisheye::stereoRectify(CameraMatrix(rig.left), Distortion(rig.left), CameraMatrix(rig.right),
                               Distortion(rig.right), cv::Size(kWidth, kHeight), RotationMatrix(rig.rotation),
                               rig.translation, r1, r2, p1, p2, q, cv::fisheye::CALIB_ZERO_DISPARITY);
    return {cv::Matx33d(r1), cv::Matx33d(r2)};
}

double RotationDifference(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

// ---------------------------------------------------------------------------------------------
// Each source format, imported and compared with OpenCV's model of the same rig.

struct SourceCase {
    const char* from;
    Spelling spelling;  // for opencv: the file to write; for kalibr: unused (the fixture)
    import::OpenCvOptions options;
};

void PrintTo(const SourceCase& source, std::ostream* out) { *out << source.from << " " << source.spelling.name; }

class ImportSourceTest : public ImportTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ImportSourceTest, ProjectsLikeTheSourceUpToEightyDegreesAndAlignsLikeStereoRectify) {
    const SourceCase& source = GetParam();
    std::string path = kCamchain;
    if (std::string(source.from) == "opencv") {
        path = Path(source.spelling.name);
        WriteOpenCv(path, source.spelling, kRig);
    }
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import(source.from, path, source.options, &imported, &error)) << error;

    const Records records = ReadRecords(imported.text);
    const Rectification rectification = OpenCvRectification(kRig);
    const Camera* cameras[2] = {&kRig.left, &kRig.right};
    const cv::Matx33d* rectifications[2] = {&rectification.left, &rectification.right};
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        EXPECT_LT(WorstDistance(*cameras[eye], *rectifications[eye], records.model[eye], records.distort[eye],
                                80 * kDegree),
                  0.5);
        // The orientation itself: the camera turns the output frame exactly as stereoRectify's inverse.
        const scene::Lens lens = scene::LensOf(records.model[eye], records.distort[eye]);
        EXPECT_LT(RotationDifference(lens.rotation, ToEigen(rectifications[eye]->t())), 1e-9);
        // The reported error is the fit's: below the default limit, and not zero (the fourth term
        // and fx != fy cannot be written).
        EXPECT_GT(imported.fits[eye].maxError, 0.01);
        EXPECT_LT(imported.fits[eye].maxError, 0.5);
        // The view reaches 90 degrees plus the eye's turn off the camera's axis; the image goes on
        // beyond 90 degrees across, so the fit does too.
        const double turn = std::acos(lens.rotation(2, 2));
        EXPECT_NEAR(imported.fits[eye].viewAngle, 90 * kDegree + turn, 1e-9);
        EXPECT_GT(imported.fits[eye].fittedAngle, 90 * kDegree);
        EXPECT_LE(imported.fits[eye].fittedAngle, imported.fits[eye].viewAngle + 1e-12);
    }
    EXPECT_NEAR(imported.alignment.baseline, cv::norm(kRig.translation), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportSourceTest,
    ::testing::Values(SourceCase{"opencv", {"stereo.yml", {"K1", "K2"}, false, true}, {}},
                      SourceCase{"opencv", {"stereo.xml", {"K1", "K2"}, false, true}, {}},
                      SourceCase{"opencv", {"stereo_m.xml", {"M1", "M2"}, false, true}, {}},
                      SourceCase{"opencv", {"stereo.json", {"K1", "K2"}, false, true}, {}},
                      SourceCase{"opencv", {"stereo_rvec.yml", {"K1", "K2"}, true, true}, {}},
                      SourceCase{"opencv", {"stereo_nosize.yml", {"K1", "K2"}, false, false}, {kWidth, kHeight, 1.0}},
                      SourceCase{"kalibr", {"", {"", ""}, false, false}, {}}),
    [](const ::testing::TestParamInfo<SourceCase>& info) {
        std::string name = std::string(info.param.from) + "_" + info.param.spelling.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(ImportTest, OpenCvAndKalibrFilesOfOneRigGiveTheSameCalibration) {
    const std::string yaml = Path("stereo.yml");
    WriteOpenCv(yaml, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    Imported fromOpenCv, fromKalibr;
    std::string error;
    ASSERT_TRUE(Import("opencv", yaml, {}, &fromOpenCv, &error)) << error;
    ASSERT_TRUE(Import("kalibr", kCamchain, {}, &fromKalibr, &error)) << error;
    // The fixture's rotation matrix is the rotation vector's to the last digit or so.
    const Records a = ReadRecords(fromOpenCv.text);
    const Records b = ReadRecords(fromKalibr.text);
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_DOUBLE_EQ(a.model[eye].fx, b.model[eye].fx);
        EXPECT_DOUBLE_EQ(a.distort[eye].k1, b.distort[eye].k1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.distort[eye].orientation[i], b.distort[eye].orientation[i], 1e-12);
    }
}

// intrinsics.yml and extrinsics.yml, as OpenCV's stereo calibration sample splits them.
void WriteOpenCvPair(const std::string& intrinsics, const std::string& extrinsics, const Rig& rig) {
    cv::FileStorage in(intrinsics, cv::FileStorage::WRITE);
    in << "image_width" << kWidth << "image_height" << kHeight;
    in << "M1" << cv::Mat(CameraMatrix(rig.left)) << "D1" << cv::Mat(Distortion(rig.left));
    in << "M2" << cv::Mat(CameraMatrix(rig.right)) << "D2" << cv::Mat(Distortion(rig.right));
    cv::FileStorage ex(extrinsics, cv::FileStorage::WRITE);
    ex << "R" << cv::Mat(RotationMatrix(rig.rotation)) << "T" << cv::Mat(rig.translation);
}

TEST_F(ImportTest, KeysSpreadOverTwoFilesGiveTheSameCalibration) {
    WriteOpenCvPair(Path("intrinsics.yml"), Path("extrinsics.yml"), kRig);
    const std::string single = Path("stereo.yml");
    WriteOpenCv(single, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    import::SourceRig rig;
    std::string error;
    ASSERT_TRUE(import::ReadOpenCvCalibration({Path("intrinsics.yml"), Path("extrinsics.yml")}, {}, &rig, &error))
        << error;
    Imported fromSingle;
    ASSERT_TRUE(Import("opencv", single, {}, &fromSingle, &error)) << error;
    EXPECT_EQ(rig.rotation, fromSingle.source.rotation);
    EXPECT_EQ(rig.translation, fromSingle.source.translation);
    EXPECT_EQ(rig.cameras[1].fx, fromSingle.source.cameras[1].fx);
    EXPECT_EQ(rig.cameras[1].k[3], fromSingle.source.cameras[1].k[3]);
    // One of them alone lacks keys.
    EXPECT_FALSE(import::ReadOpenCvCalibration({Path("intrinsics.yml")}, {}, &rig, &error));
    EXPECT_NE(error.find("no 'R'"), std::string::npos) << error;
    EXPECT_FALSE(import::ReadOpenCvCalibration({Path("intrinsics.yml"), Path("missing.yml")}, {}, &rig, &error));
    EXPECT_NE(error.find("missing.yml: cannot open"), std::string::npos) << error;
}

TEST_F(ImportTest, ReportedErrorIsTheDistanceToOpenCvsModel) {
    // A skewed left eye (K(0, 1) = fx alpha, as cv::fisheye::stereoCalibrate writes it): the skew
    // cannot be written, so the error against OpenCV's own projection is what the import reports
    // (measured here up to 85 degrees, where distortPoints still takes x / z).
    Rig skewed = kRig;
    skewed.left.alpha = 0.0006;
    const std::string path = Path("skewed.yml");
    WriteOpenCv(path, {"skewed.yml", {"K1", "K2"}, false, true}, skewed);
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("opencv", path, {}, &imported, &error)) << error;
    const Records records = ReadRecords(imported.text);
    const double measured = WorstDistance(skewed.left, OpenCvRectification(skewed).left, records.model[0],
                                          records.distort[0], 85 * kDegree);
    EXPECT_GT(measured, 0.2);
    EXPECT_LE(measured, imported.fits[0].maxError + 1e-3);
    EXPECT_GT(measured, 0.8 * imported.fits[0].maxError);
}

// ---------------------------------------------------------------------------------------------
// The orientations: far points straight ahead in one eye's view are straight ahead in the other's,
// and the baseline runs along x. For rigs beyond the test rig, against OpenCV's rectification.

struct ExtrinsicsCase {
    const char* name;
    cv::Vec3d rotation;
    cv::Vec3d translation;
};

void PrintTo(const ExtrinsicsCase& extrinsics, std::ostream* out) { *out << extrinsics.name; }

class AlignmentTest : public ::testing::TestWithParam<ExtrinsicsCase> {};

TEST_P(AlignmentTest, EyesLookAlikeAndTheBaselineIsLevel) {
    const ExtrinsicsCase& extrinsics = GetParam();
    const Eigen::Matrix3d r = ToEigen(RotationMatrix(extrinsics.rotation));
    const Eigen::Vector3d t(extrinsics.translation[0], extrinsics.translation[1], extrinsics.translation[2]);
    import::RigAlignment alignment;
    std::string error;
    ASSERT_TRUE(import::AlignRig(r, t, &alignment, &error)) << error;

    // R_right = R_stereo R_left: a far direction of the left output view is the same direction of
    // the right one.
    EXPECT_LT((alignment.right - r * alignment.left).cwiseAbs().maxCoeff(), 1e-12);
    // The right camera's centre, -R^T T in camera 0's frame, in the left output frame: (|T|, 0, 0).
    const Eigen::Vector3d centre = alignment.left.transpose() * (-r.transpose() * t);
    EXPECT_NEAR(centre.x(), t.norm(), 1e-12);
    EXPECT_NEAR(centre.y(), 0.0, 1e-12);
    EXPECT_NEAR(centre.z(), 0.0, 1e-12);
    EXPECT_NEAR(alignment.baseline, t.norm(), 1e-15);

    // The split is OpenCV's: left = R1^T, right = R2^T.
    Rig rig = kRig;
    rig.rotation = extrinsics.rotation;
    rig.translation = extrinsics.translation;
    const Rectification rectification = OpenCvRectification(rig);
    EXPECT_LT(RotationDifference(alignment.left, ToEigen(rectification.left.t())), 1e-9);
    EXPECT_LT(RotationDifference(alignment.right, ToEigen(rectification.right.t())), 1e-9);

    // What the file holds turns back into the same matrices through the library's own rotation.
    for (const Eigen::Matrix3d* m : {&alignment.left, &alignment.right}) {
        const Eigen::Matrix<double, 3, 1> w = import::RotationVector(*m);
        EXPECT_LT((AngleAxisToMatrix(w) - *m).cwiseAbs().maxCoeff(), 1e-14);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, AlignmentTest,
    ::testing::Values(ExtrinsicsCase{"test_rig", kRig.rotation, kRig.translation},
                      ExtrinsicsCase{"parallel", cv::Vec3d(0, 0, 0), cv::Vec3d(-0.065, 0, 0)},
                      ExtrinsicsCase{"toed_in", cv::Vec3d(0, -0.1, 0), cv::Vec3d(-0.06, 0, 0.003)},
                      ExtrinsicsCase{"rolled_and_offset", cv::Vec3d(0.03, 0.02, -0.05), cv::Vec3d(-0.07, 0.006, -0.004)}),
    [](const ::testing::TestParamInfo<ExtrinsicsCase>& info) { return std::string(info.param.name); });

TEST(AlignmentRefusalTest, RefusesSwappedEyesAndRigsThatAreNotSideBySide) {
    import::RigAlignment alignment;
    std::string error;
    EXPECT_FALSE(import::AlignRig(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.06, 0, 0), &alignment, &error));
    EXPECT_NE(error.find("not to the right"), std::string::npos) << error;
    EXPECT_FALSE(import::AlignRig(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.02, 0.06, 0), &alignment, &error));
    EXPECT_NE(error.find("not a side-by-side rig"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------
// The fit.

TEST(FitTest, ReproducesALensTheLibraryModelHoldsExactly) {
    import::SourceCamera camera;
    camera.fx = camera.fy = 292.4;
    camera.cx = 641.8;
    camera.cy = 478.6;
    camera.k[0] = 0.0121;
    camera.k[1] = -0.00207;
    camera.k[2] = 0.000094;
    camera.width = kWidth;
    camera.height = kHeight;
    const import::LensFit fit = import::FitLens(camera);
    EXPECT_NEAR(fit.focal, 292.4, 1e-9);
    EXPECT_NEAR(fit.k1, 0.0121, 1e-11);
    EXPECT_NEAR(fit.k2, -0.00207, 1e-11);
    EXPECT_NEAR(fit.k3, 0.000094, 1e-11);
    EXPECT_LT(fit.maxError, 1e-8);
}

TEST(FitTest, ReportsTheErrorOfWhatTheModelCannotHold) {
    // fx 2 % above fy, a skew and a strong fourth term: each shows as error; the reported figure is
    // the largest distance found by an independent scan of the covered image. (The minimax fit
    // holds the fourth term to 0.17 px where a least-squares fit left 0.3.)
    struct Case {
        const char* name;
        double fy, alpha, k4;
        double atLeast;  // pixels
    };
    for (const Case& c : {Case{"fx != fy", 294.0, 0.0, 0.0, 0.5}, Case{"skew", 300.0, 0.004, 0.0, 0.5},
                          Case{"fourth term", 300.0, 0.0, -0.0025, 0.1}}) {
        SCOPED_TRACE(c.name);
        import::SourceCamera camera;
        camera.fx = 300.0;
        camera.fy = c.fy;
        camera.alpha = c.alpha;
        camera.cx = 640;
        camera.cy = 480;
        camera.k[3] = c.k4;
        camera.width = kWidth;
        camera.height = kHeight;
        const import::LensFit fit = import::FitLens(camera);
        double worst = 0.0;
        for (double theta = 0.0; theta <= 90 * kDegree; theta += 0.5 * kDegree) {
            for (int step = 0; step < 72; ++step) {
                const double ux = std::cos(step * 5 * kDegree), uy = std::sin(step * 5 * kDegree);
                const Eigen::Vector2d source = import::ProjectSource(camera, theta, ux, uy);
                if (source.x() < 0 || source.x() > kWidth - 1 || source.y() < 0 || source.y() > kHeight - 1) continue;
                worst = std::max(worst, (import::ProjectFit(fit, theta, ux, uy) - source).norm());
            }
        }
        EXPECT_GT(fit.maxError, c.atLeast);
        EXPECT_GE(fit.maxError, worst - 1e-9);
        EXPECT_LT(fit.maxError, worst * 1.05);
    }
}

TEST(FitTest, FitsOnlyTheAnglesInsideTheImage) {
    // A narrow lens: 90 degrees off axis is far outside the image; the fit covers up to the
    // corner, where the source's point leaves the image.
    import::SourceCamera camera;
    camera.fx = camera.fy = 900.0;
    camera.cx = 640;
    camera.cy = 480;
    camera.k[3] = 0.01;
    camera.width = kWidth;
    camera.height = kHeight;
    const import::LensFit fit = import::FitLens(camera);
    const double corner = std::hypot(639.5, 479.5);  // from the centre to the farthest pixel centre
    const double expected = corner / 900.0;           // theta_d of the corner; k4 moves it a little
    EXPECT_NEAR(fit.fittedAngle, expected, 0.02);
    EXPECT_LT(fit.maxError, 0.5);

    // A lens whose radius stops growing before 90 degrees: theta_d' = 1 + 9 k4 theta^8 = 0.
    camera.fx = camera.fy = 250.0;
    camera.k[3] = -0.004;
    const double fold = std::pow(1.0 / (9 * 0.004), 1.0 / 8);
    EXPECT_NEAR(import::FitLens(camera).fittedAngle, fold, 1e-6);
}

TEST(FitTest, FindsWhereAFittedPolynomialFolds) {
    import::LensFit fit;
    fit.focal = 300.0;
    EXPECT_EQ(import::FitFoldAngle(fit, kPi / 2), 0.0);
    fit.k1 = -0.2;  // slope 1 - 0.6 theta^2: folds at 1 / sqrt(0.6)
    EXPECT_NEAR(import::FitFoldAngle(fit, kPi / 2), 1.0 / std::sqrt(0.6), 0.002);
    EXPECT_EQ(import::FitFoldAngle(fit, 1.2), 0.0);
}

TEST(FitTest, SharesOfTheViewBeyondAFoldThatLandInTheImage) {
    import::LensFit fit;
    fit.focal = 300.0;
    fit.cx = 640;
    fit.cy = 480;
    fit.k1 = -0.2;  // folds at 74 degrees, 258 px from the centre: beyond, the radius shrinks inside the image
    const double fold = import::FitFoldAngle(fit, kPi / 2);
    const double share = import::ViewShareBeyond(fit, Eigen::Matrix3d::Identity(), fold, kWidth, kHeight);
    // Every direction beyond the fold lands in the image, so the share is the output grid's beyond
    // 74 degrees off the axis: 41.56 % of its cells at half-degree steps (its equal-angle rows and
    // columns crowd the view's edge).
    EXPECT_NEAR(share, 0.4156, 0.0005);
    // A long lens that folds at 85 degrees, about 990 px out, and stays beyond the image's corners
    // (800 px) up to 90 degrees: nothing of the view repeats.
    fit.focal = 1000.0;
    fit.k1 = -0.15;
    EXPECT_GT(import::FitFoldAngle(fit, kPi / 2), 0.0);
    EXPECT_EQ(import::ViewShareBeyond(fit, Eigen::Matrix3d::Identity(), import::FitFoldAngle(fit, kPi / 2), kWidth,
                                      kHeight),
              0.0);
}

// ---------------------------------------------------------------------------------------------
// The written file.

TEST_F(ImportTest, WritesTheStrictLayoutWithNumbersThatReadBackExactly) {
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("kalibr", kCamchain, {}, &imported, &error)) << error;
    const std::string path = Path("rig.txt");
    WriteFile(path, imported.text);
    struct {
        int size[2];
        double left[15], right[15], imuOrientation[3], imuTimeOffset;
    } values;
    ASSERT_EQ(CalibrationResultParser::Parse(path.c_str(), values.size, values.left, values.right,
                                             values.imuOrientation, &values.imuTimeOffset),
              1)
        << imported.text;
    EXPECT_EQ(values.size[0], kWidth);
    EXPECT_EQ(values.size[1], kHeight);
    for (int eye = 0; eye < 2; ++eye) {
        const double* v = eye == 0 ? values.left : values.right;
        const import::LensFit& fit = imported.fits[eye];
        EXPECT_EQ(v[0], fit.focal);
        EXPECT_EQ(v[1], fit.cx);
        EXPECT_EQ(v[2], fit.cy);
        EXPECT_EQ(v[3], 1.0);
        EXPECT_EQ(v[4], fit.k1);
        EXPECT_EQ(v[5], fit.k2);
        EXPECT_EQ(v[6], fit.k3);
        EXPECT_EQ(v[7], 0.0);
        EXPECT_EQ(v[8], 0.0);
        const Eigen::Vector3d w = import::RotationVector(eye == 0 ? imported.alignment.left : imported.alignment.right);
        EXPECT_EQ(v[12], w.x());
        EXPECT_EQ(v[13], w.y());
        EXPECT_EQ(v[14], w.z());
    }
    EXPECT_EQ(values.left[9], 0.0);
    EXPECT_EQ(values.right[9], imported.alignment.baseline);
    EXPECT_EQ(values.right[10], 0.0);
    EXPECT_EQ(values.right[11], 0.0);
    EXPECT_EQ(values.imuTimeOffset, 0.0);
    EXPECT_NE(imported.text.find("\n\n[Right]\n"), std::string::npos);
    EXPECT_NE(imported.text.find("\n\n[IMU]\ntime_offset_in_ms: 0\norientation: 0 0 0\n"), std::string::npos);
}

TEST(FormatNumberTest, ShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{0.0, "0"}, Case{-0.0, "0"}, Case{1.0, "1"}, Case{292.4, "292.4"},
                          Case{0.1 + 0.2, "0.30000000000000004"}, Case{-0.00013, "-0.00013"}, Case{1e-20, "1e-20"}}) {
        EXPECT_EQ(import::FormatNumber(c.value), c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Files the importer refuses, each with a reason naming what is wrong.

struct OpenCvFault {
    const char* name;
    const char* key;        // the key to replace or drop
    cv::Mat value;          // empty: the key is dropped
    const char* message;    // part of the error
};

TEST_F(ImportTest, RefusesOpenCvFilesWithMissingOrWrongKeys) {
    const std::vector<OpenCvFault> faults = {
        {"no K2", "K2", cv::Mat(), "no 'K2'"},
        {"no D1", "D1", cv::Mat(), "no 'D1'"},
        {"no R", "R", cv::Mat(), "no 'R'"},
        {"no T", "T", cv::Mat(), "no 'T'"},
        {"pinhole model", "D1", cv::Mat(cv::Matx<double, 1, 5>(0.1, 0.01, 0, 0, 0)), "pinhole model"},
        // OpenCV's rational model (CALIB_RATIONAL_MODEL), and with the thin prism and tilt terms:
        // the lens model has no term for k4..k6 over a denominator.
        {"rational model", "D2", cv::Mat(cv::Matx<double, 1, 8>(0.1, 0.01, 0, 0, 0.001, 0.02, 0, 0)), "has 8 terms"},
        {"thin prism model", "D1", cv::Mat(1, 12, CV_64F, cv::Scalar(0.001)), "has 12 terms"},
        {"tilted model", "D1", cv::Mat(1, 14, CV_64F, cv::Scalar(0.001)), "has 14 terms"},
        {"D of 3", "D2", cv::Mat(cv::Vec3d(0.1, 0.01, 0)), "'D2' has 3 elements"},
        {"K not 3 x 3", "K1", cv::Mat(cv::Vec4d(300, 300, 640, 480)), "'K1' has 4 elements"},
        {"K not a camera matrix", "K1", cv::Mat(cv::Matx33d(300, 0, 640, 0, 300, 480, 0, 0, 2)), "not a camera matrix"},
        {"R not a rotation", "R", cv::Mat(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 1.1)), "not a rotation matrix"},
        {"R of 4", "R", cv::Mat(cv::Vec4d(1, 0, 0, 1)), "'R' has 4 elements, not 9"},
        {"R of 2 x 3", "R", cv::Mat(cv::Matx23d(1, 0, 0, 0, 1, 0)), "'R' has 6 elements, not 9"},
        {"R of three channels", "R", cv::Mat(1, 3, CV_64FC3, cv::Scalar(1, 0, 0)), "'R' is not a matrix"},
        {"principal point outside", "K2", cv::Mat(cv::Matx33d(300, 0, 1400, 0, 300, 480, 0, 0, 1)), "outside"},
        {"eyes swapped", "T", cv::Mat(cv::Vec3d(0.064, 0, 0)), "not to the right"},
    };
    for (const OpenCvFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::string path = Path("fault.yml");
        {
            cv::FileStorage storage(path, cv::FileStorage::WRITE);
            storage << "image_width" << kWidth << "image_height" << kHeight;
            const std::vector<std::pair<std::string, cv::Mat>> keys = {
                {"K1", cv::Mat(CameraMatrix(kRig.left))},  {"D1", cv::Mat(Distortion(kRig.left))},
                {"K2", cv::Mat(CameraMatrix(kRig.right))}, {"D2", cv::Mat(Distortion(kRig.right))},
                {"R", cv::Mat(RotationMatrix(kRig.rotation))}, {"T", cv::Mat(kRig.translation)}};
            for (const auto& [key, value] : keys) {
                if (key != fault.key) {
                    storage << key << value;
                } else if (!fault.value.empty()) {
                    storage << key << fault.value;
                }
            }
        }
        Imported imported;
        std::string error;
        EXPECT_FALSE(Import("opencv", path, {}, &imported, &error));
        EXPECT_NE(error.find(fault.message), std::string::npos) << error;
    }
}

TEST_F(ImportTest, RefusesOpenCvFilesWithoutAnImageSizeOrWithAnotherOne) {
    const std::string path = Path("nosize.xml");
    WriteOpenCv(path, {"nosize.xml", {"K1", "K2"}, false, false}, kRig);
    Imported imported;
    std::string error;
    EXPECT_FALSE(Import("opencv", path, {}, &imported, &error));
    EXPECT_NE(error.find("--image-size"), std::string::npos) << error;

    const std::string sized = Path("sized.xml");
    WriteOpenCv(sized, {"sized.xml", {"K1", "K2"}, false, true}, kRig);
    EXPECT_FALSE(Import("opencv", sized, {640, 480, 1.0}, &imported, &error));
    EXPECT_NE(error.find("differs from --image-size"), std::string::npos) << error;

    WriteFile(Path("broken.yml"), "%YAML:1.0\nK1: [1, 2\n");
    EXPECT_FALSE(Import("opencv", Path("broken.yml"), {}, &imported, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Import("opencv", Path("missing.yml"), {}, &imported, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(ImportTest, OpenCvTranslationUnitGivesTheBaselineInMetres) {
    Rig millimetres = kRig;
    millimetres.translation = kRig.translation * 1000.0;
    const std::string path = Path("mm.yml");
    WriteOpenCv(path, {"mm.yml", {"K1", "K2"}, false, true}, millimetres);
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("opencv", path, {0, 0, 0.001}, &imported, &error)) << error;
    EXPECT_NEAR(imported.alignment.baseline, cv::norm(kRig.translation), 1e-12);
}

struct KalibrFault {
    const char* name;
    const char* from;     // text of the fixture to replace
    const char* to;
    const char* message;  // part of the error
};

TEST_F(ImportTest, RefusesCamchainsWithMissingKeysOrOtherModels) {
    const std::string fixture = ReadFile(kCamchain);
    ASSERT_FALSE(fixture.empty());
    const std::vector<KalibrFault> faults = {
        {"no cam1", "cam1:", "cam9:", "no camera 'cam1'"},
        {"unknown camera model", "camera_model: pinhole\n  distortion_coeffs: [0.021",
         "camera_model: unified\n  distortion_coeffs: [0.021", "cam0: camera_model 'unified'"},
        {"omni with equidistant", "camera_model: pinhole\n  distortion_coeffs: [0.021",
         "camera_model: omni\n  distortion_coeffs: [0.021",
         "cam0: distortion_model 'equidistant' with camera_model 'omni': only 'radtan' or 'none'"},
        {"radtan distortion", "distortion_model: equidistant\n  intrinsics: [298.6",
         "distortion_model: radtan\n  intrinsics: [298.6", "cam1: distortion_model 'radtan'"},
        {"three coefficients", "[0.019, -0.0031, 0.0008, -0.0001]", "[0.019, -0.0031, 0.0008]",
         "'distortion_coeffs' is not a list of 4"},
        {"no intrinsics", "intrinsics: [300.2", "intrinsic: [300.2", "cam0: no 'intrinsics'"},
        {"text for a number", "intrinsics: [300.2", "intrinsics: [abc", "line 8"},
        {"no transform", "T_cn_cnm1:", "T_cam_imu:", "no 'T_cn_cnm1'"},
        {"transform of three rows", "  - [0.0, 0.0, 0.0, 1.0]\n", "", "not a 4 x 4 matrix"},
        {"resolution width 0", "resolution: [1280, 960]\n  rostopic: /stereo/left", "resolution: [0, 960]\n  rostopic: /stereo/left",
         "cam0: 'resolution' is not two positive whole numbers"},
        {"resolution height 0", "resolution: [1280, 960]\n  rostopic: /stereo/left", "resolution: [1280, 0]\n  rostopic: /stereo/left",
         "cam0: 'resolution' is not two positive whole numbers"},
        {"resolution height a fraction", "resolution: [1280, 960]\n  rostopic: /stereo/left",
         "resolution: [1280, 960.5]\n  rostopic: /stereo/left", "cam0: 'resolution' is not two positive whole numbers"},
        {"resolution width too large", "resolution: [1280, 960]\n  rostopic: /stereo/left",
         "resolution: [1e7, 960]\n  rostopic: /stereo/left", "cam0: 'resolution' is not two positive whole numbers"},
        {"resolutions differ", "resolution: [1280, 960]\n  rostopic: /stereo/right", "resolution: [1280, 720]\n  rostopic: /stereo/right",
         "different resolutions"},
    };
    for (const KalibrFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::string text = fixture;
        const std::size_t at = text.find(fault.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(fault.from).size(), fault.to);
        const std::string path = Path("camchain.yaml");
        WriteFile(path, text);
        Imported imported;
        std::string error;
        EXPECT_FALSE(Import("kalibr", path, {}, &imported, &error));
        EXPECT_NE(error.find(fault.message), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------------------------------------
// End to end: markers far away, rendered through the source cameras, dewarped by the library with
// the imported file, at the same output row in both eyes.

// Camera direction seen at an image point through the source model (Newton on theta_d).
bool SourceDirection(const Camera& camera, double u, double v, Eigen::Vector3d* direction) {
    const double y = (v - camera.cy) / camera.fy;
    const double x = (u - camera.cx) / camera.fx - camera.alpha * y;
    const double radius = std::hypot(x, y);
    double theta = std::min(radius, 1.5);
    for (int i = 0; i < 30; ++i) {
        const double t2 = theta * theta;
        const double f =
            theta * (1 + t2 * (camera.d[0] + t2 * (camera.d[1] + t2 * (camera.d[2] + t2 * camera.d[3])))) - radius;
        const double slope =
            1 + t2 * (3 * camera.d[0] + t2 * (5 * camera.d[1] + t2 * (7 * camera.d[2] + t2 * 9 * camera.d[3])));
        if (!(slope > 0)) return false;
        theta -= f / slope;
    }
    if (!(theta >= 0 && theta < kPi)) return false;
    const double s = radius > 0 ? std::sin(theta) / radius : 0.0;
    *direction = Eigen::Vector3d(s * x, s * y, std::cos(theta));
    return true;
}

// A fisheye image of gaussian markers (angular sigma) at camera-frame directions, on a dark ground.
scene::Nv21Image RenderMarkers(const Camera& camera, const std::vector<Eigen::Vector3d>& markers, double sigma) {
    scene::Nv21Image image(kWidth, kHeight);
    for (int v = 0; v < kHeight; ++v) {
        for (int u = 0; u < kWidth; ++u) {
            Eigen::Vector3d d;
            double luma = 16.0;
            if (SourceDirection(camera, u, v, &d)) {
                for (const Eigen::Vector3d& m : markers) {
                    const double angle = std::acos(std::min(1.0, d.dot(m))) / sigma;
                    if (angle < 6) luma += 220.0 * std::exp(-0.5 * angle * angle);
                }
            }
            image.luma()[static_cast<std::size_t>(v) * kWidth + u] = static_cast<std::uint8_t>(std::lround(luma));
        }
    }
    std::fill(image.chroma(), image.chroma() + static_cast<std::size_t>(kWidth) * kHeight / 2, 128);
    return image;
}

// Luma-weighted centroid (column, row) above the ground, within radius of a guess.
Eigen::Vector2d Centroid(const scene::Nv21Image& image, const Eigen::Vector2d& guess, int radius) {
    double sum = 0, sx = 0, sy = 0;
    for (int row = static_cast<int>(guess.y()) - radius; row <= static_cast<int>(guess.y()) + radius; ++row) {
        for (int column = static_cast<int>(guess.x()) - radius; column <= static_cast<int>(guess.x()) + radius; ++column) {
            if (row < 0 || row >= image.height || column < 0 || column >= image.width) continue;
            const double w = image.luma()[static_cast<std::size_t>(row) * image.width + column] - 16.0;
            if (w <= 0) continue;
            sum += w;
            sx += w * column;
            sy += w * row;
        }
    }
    return sum > 0 ? Eigen::Vector2d(sx / sum, sy / sum) : Eigen::Vector2d(-1, -1);
}

// The rig of the end-to-end proof: square pixels (fx = fy), so that what remains between the eyes
// is the rotation split and the refit of the fourth term. (fx != fy cannot be written: folded into
// one focal length, it moves rows by up to |fx - fy| theta_d / 2 in each eye, within the reported
// error that the projection test above bounds.) Turned by 3.4 degrees, baseline off the x axis.
const Rig kSquareRig{{300.1, 300.1, 642.5, 478.3, 0.0, {0.021, -0.0043, 0.0011, -0.00013}},
                     {298.7, 298.7, 636.1, 483.7, 0.0, {0.019, -0.0031, 0.0008, -0.0001}},
                     cv::Vec3d(0.03, -0.05, 0.02),
                     cv::Vec3d(-0.064, 0.002, -0.001)};

TEST_F(ImportTest, FarMarkersLandOnTheSameRowInBothDewarpedEyes) {
    const Rig& kRig = kSquareRig;
    const std::string yaml = Path("stereo.yml");
    WriteOpenCv(yaml, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("opencv", yaml, {}, &imported, &error)) << error;
    const std::string rig = Path("rig.txt");
    WriteFile(rig, imported.text);

    // Markers straight ahead of the rectified view and at elevations up and down, placed with
    // OpenCV's rectification (independent of the import): camera-0 direction R1^T d.
    const Rectification rectification = OpenCvRectification(kRig);
    const Eigen::Matrix3d toCamera0 = ToEigen(rectification.left.t());
    const Eigen::Matrix3d stereo = ToEigen(RotationMatrix(kRig.rotation));
    struct Marker {
        double latitude, longitude;  // output grid angles; longitude pi / 2 is straight ahead
    };
    const std::vector<Marker> markers = {{0, kPi / 2},           {-20 * kDegree, kPi / 2}, {20 * kDegree, kPi / 2},
                                         {-45 * kDegree, kPi / 2}, {45 * kDegree, kPi / 2}, {-25 * kDegree, kPi / 2 + 0.6},
                                         {30 * kDegree, kPi / 2 - 0.6},
                                         // Near the view's sides, 87 degrees from its centre, where an eye's camera
                                         // looks more than 90 degrees off its axis.
                                         {0, 3 * kDegree},          {0, 177 * kDegree},       {-15 * kDegree, 4 * kDegree}};
    std::vector<Eigen::Vector3d> inCamera0, inCamera1, inOutput;
    for (const Marker& m : markers) {
        const Eigen::Vector3d d(std::cos(m.latitude) * std::cos(m.longitude), std::sin(m.latitude),
                                std::cos(m.latitude) * std::sin(m.longitude));
        inOutput.push_back(d);
        inCamera0.push_back(toCamera0 * d);
        inCamera1.push_back(stereo * (toCamera0 * d));  // far away: the translation does not move it
    }
    const double sigma = 0.8 * kDegree;
    const scene::Nv21Image left = RenderMarkers(kRig.left, inCamera0, sigma);
    const scene::Nv21Image right = RenderMarkers(kRig.right, inCamera1, sigma);

    ASSERT_EQ(nuvrel_init_mapping(rig.c_str(), 2 * kWidth, kHeight), 0);
    std::vector<std::uint8_t> frame = scene::SideBySide(left, right);
    scene::Nv21Image outLeft(kWidth, kHeight), outRight(kWidth, kHeight);
    ASSERT_EQ(nuvrel_main(frame.data(), 2 * kWidth, kHeight, 2 * kWidth, kHeight, outLeft.bytes.data(),
                          outRight.bytes.data()),
              0);

    for (std::size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE("marker at latitude " + std::to_string(markers[i].latitude / kDegree) + ", longitude " +
                     std::to_string(markers[i].longitude / kDegree));
        const Eigen::Vector2d expected = scene::GridPosition(inOutput[i], kWidth, kHeight);
        const Eigen::Vector2d a = Centroid(outLeft, expected, 30);
        const Eigen::Vector2d b = Centroid(outRight, expected, 30);
        EXPECT_NEAR(a.y(), b.y(), 0.1);
        EXPECT_NEAR(a.x(), b.x(), 0.1);
        // And where the grid puts the marker's direction, in each eye.
        EXPECT_NEAR(a.y(), expected.y(), 0.15);
        EXPECT_NEAR(b.y(), expected.y(), 0.15);
        EXPECT_NEAR(a.x(), expected.x(), 0.15);
        EXPECT_NEAR(b.x(), expected.x(), 0.15);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole view, entry by entry: the library's tables for an imported rig against OpenCV's model.

// A strong lens with a fourth term and fx != fy, eyes turned about 5 degrees apart: each eye's view
// reaches 92-93 degrees off its camera's axis, and the image goes on to about 110 degrees across.
const Rig kTurnedRig{{301.0, 300.8, 641.2, 479.1, 0.0, {0.03, -0.006, 0.0012, -0.00015}},
                     {299.4, 299.6, 638.3, 481.6, 0.0, {0.028, -0.0055, 0.0011, -0.00014}},
                     cv::Vec3d(0.02, -0.09, 0.03),
                     cv::Vec3d(-0.064, 0.0012, -0.0008)};

// The source model beyond 90 degrees, where distortPoints (which takes x / z) cannot go.
Eigen::Vector2d SourcePointBehind(const Camera& camera, const Eigen::Vector3d& c) {
    const double rho = std::hypot(c.x(), c.y());
    const double theta = std::atan2(rho, c.z()), t2 = theta * theta;
    const double thetaD = theta * (1 + camera.d[0] * t2 + camera.d[1] * t2 * t2 + camera.d[2] * t2 * t2 * t2 +
                                   camera.d[3] * t2 * t2 * t2 * t2);
    const double ux = c.x() / rho, uy = c.y() / rho;
    return Eigen::Vector2d(camera.fx * thetaD * (ux + camera.alpha * uy) + camera.cx, camera.fy * thetaD * uy + camera.cy);
}

TEST_F(ImportTest, TablesMatchOpenCvThroughTheWholeViewWithinTheReportedError) {
    Tabled tabled;
    ImportWithTables(kTurnedRig, "turned.yml", &tabled);
    if (HasFatalFailure()) return;
    const Rectification rectification = OpenCvRectification(kTurnedRig);
    const Camera* cameras[2] = {&kTurnedRig.left, &kTurnedRig.right};
    const cv::Matx33d* rectifications[2] = {&rectification.left, &rectification.right};
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        const import::LensFit& fit = tabled.imported.fits[eye];
        const int* mapX = tabled.maps[eye][0].get();
        const int* mapY = tabled.maps[eye][1].get();

        // Each entry's output direction, in OpenCV's camera frame: camera = R^T rectified.
        const Eigen::Matrix3d toCamera = ToEigen(rectifications[eye]->t());
        std::vector<std::size_t> front, behind;
        std::vector<cv::Vec2d> normalized;
        std::vector<Eigen::Vector2d> behindPoints;
        for (int row = 0; row < kHeight; ++row) {
            for (int column = 0; column < kWidth; ++column) {
                const Eigen::Vector3d c = toCamera * scene::GridDirection(row, column, kWidth, kHeight);
                const std::size_t index = static_cast<std::size_t>(row) * kWidth + column;
                if (c.z() > 1e-6) {
                    front.push_back(index);
                    normalized.emplace_back(c.x() / c.z(), c.y() / c.z());
                } else if (std::hypot(c.x(), c.y()) > 0) {
                    behind.push_back(index);
                    behindPoints.push_back(SourcePointBehind(*cameras[eye], c));
                }
            }
        }
        std::vector<cv::Vec2d> distorted;
        cv::fisheye::distortPoints(normalized, distorted, CameraMatrix(*cameras[eye]), Distortion(*cameras[eye]));

        // Compared where the source point is inside the image with a margin, so that neither the
        // table's clamp nor the fit's own error takes a point across the edge.
        double worst = 0, worstRow = 0, worstColumn = 0;
        long long compared = 0, comparedBehind = 0;
        const auto compare = [&](std::size_t index, const Eigen::Vector2d& source, long long* count) {
            if (source.x() < 1 || source.x() > kWidth - 3 || source.y() < 1 || source.y() > kHeight - 3) return;
            const Eigen::Vector2d table(mapX[index] / 1024.0, mapY[index] / 1024.0);
            const Eigen::Vector2d difference = table - source;
            worst = std::max(worst, difference.norm());
            worstColumn = std::max(worstColumn, std::abs(difference.x()));
            worstRow = std::max(worstRow, std::abs(difference.y()));
            ++*count;
        };
        for (std::size_t i = 0; i < front.size(); ++i) {
            compare(front[i], Eigen::Vector2d(distorted[i][0], distorted[i][1]), &compared);
        }
        for (std::size_t i = 0; i < behind.size(); ++i) compare(behind[i], behindPoints[i], &comparedBehind);

        // Most of the view, including thousands of entries beyond 90 degrees off the axis.
        EXPECT_GT(compared, kWidth * kHeight * 8 / 10);
        EXPECT_GT(comparedBehind, 2000);
        // The table stores 1/1024 px: each axis is rounded by up to 1/2048.
        const double rounding = 1.0 / 1024;
        EXPECT_LE(worst, fit.maxError + rounding);
        EXPECT_LE(worstRow, fit.maxVertical + rounding);
        EXPECT_LE(worstColumn, fit.maxHorizontal + rounding);
        // And the report is the view's, not a loose bound.
        EXPECT_GT(worst, 0.9 * fit.maxError);
        EXPECT_LT(fit.maxError, 0.5);
        // Rows first: fx - fy goes into the columns.
        EXPECT_LT(fit.maxVertical, 0.5 * fit.maxHorizontal);
    }
}

// ---------------------------------------------------------------------------------------------
// Far-point vertical disparity, through the tables, against its closed form.
//
// An equidistant source (thetaD = theta) with fx != fy of opposite signs in the two eyes, the case
// where one focal length costs rows. The import's lens is then exactly theta times f = fy. A far point at rectified direction d0 is at camera direction c0 = R^T d0 with
// polar angle theta0 and in-plane direction u0; its source pixel is (fx theta0 u0x, fy theta0 u0y)
// from the principal point, which the imported lens sees at
//     theta = theta0 |(fx u0x, fy u0y)| / f   along (fx u0x, fy u0y),
// and the output shows that camera direction c at d = R c, at row (asin(d_y) + pi/2) (H - 1) / pi.
const Rig kEquidistantRig{{305.3, 305.0, 640.6, 479.2, 0.0, {0, 0, 0, 0}},
                          {304.7, 305.0, 638.9, 480.8, 0.0, {0, 0, 0, 0}},
                          cv::Vec3d(0.01, -0.05, 0.02),
                          cv::Vec3d(-0.064, 0.001, -0.0005)};

double ClosedFormRow(const Camera& camera, const cv::Matx33d& rectification, double focal, const Eigen::Vector3d& d0) {
    const Eigen::Matrix3d r = ToEigen(rectification);
    const Eigen::Vector3d c0 = r.transpose() * d0;
    const double rho0 = std::hypot(c0.x(), c0.y());
    const double theta0 = std::atan2(rho0, c0.z());
    const Eigen::Vector2d pixel(camera.fx * c0.x() / rho0, camera.fy * c0.y() / rho0);
    const double theta = theta0 * pixel.norm() / focal;
    const Eigen::Vector2d u = pixel.normalized();
    const Eigen::Vector3d c(std::sin(theta) * u.x(), std::sin(theta) * u.y(), std::cos(theta));
    return scene::GridPosition(r * c, kWidth, kHeight).y();
}

// The fractional output (column, row) whose bilinear table entry is the source point, by Newton's
// method on the tables from a guess.
Eigen::Vector2d InvertTables(const int* mapX, const int* mapY, const Eigen::Vector2d& source, Eigen::Vector2d at) {
    const auto sample = [&](double column, double row) {
        const int j = std::clamp(static_cast<int>(std::floor(column)), 0, kWidth - 2);
        const int i = std::clamp(static_cast<int>(std::floor(row)), 0, kHeight - 2);
        const double a = column - j, b = row - i;
        const auto entry = [&](const int* map, int di, int dj) {
            return map[static_cast<std::size_t>(i + di) * kWidth + j + dj] / 1024.0;
        };
        const auto blend = [&](const int* map) {
            return (1 - b) * ((1 - a) * entry(map, 0, 0) + a * entry(map, 0, 1)) +
                   b * ((1 - a) * entry(map, 1, 0) + a * entry(map, 1, 1));
        };
        return Eigen::Vector2d(blend(mapX), blend(mapY));
    };
    for (int step = 0; step < 8; ++step) {
        const Eigen::Vector2d here = sample(at.x(), at.y());
        Eigen::Matrix2d jacobian;
        jacobian.col(0) = sample(at.x() + 0.25, at.y()) - sample(at.x() - 0.25, at.y());
        jacobian.col(1) = sample(at.x(), at.y() + 0.25) - sample(at.x(), at.y() - 0.25);
        at += (2 * jacobian).inverse() * (source - here);  // the differences span half a pixel
    }
    return at;
}

TEST_F(ImportTest, FarPointVerticalDisparityFollowsItsClosedFormAndStaysWithinAFifthOfARow) {
    Tabled tabled;
    ImportWithTables(kEquidistantRig, "equidistant.yml", &tabled);
    if (HasFatalFailure()) return;
    const Records& records = tabled.records;
    const Camera* cameras[2] = {&kEquidistantRig.left, &kEquidistantRig.right};
    for (int eye = 0; eye < 2; ++eye) {
        const Camera& camera = *cameras[eye];
        EXPECT_NEAR(records.model[eye].fx, camera.fy, 1e-9);
        EXPECT_NEAR(records.distort[eye].k1, 0, 1e-12);
        EXPECT_NEAR(records.distort[eye].k2, 0, 1e-12);
        EXPECT_NEAR(records.distort[eye].k3, 0, 1e-12);
    }
    const Rectification rectification = OpenCvRectification(kEquidistantRig);
    const cv::Matx33d* rectifications[2] = {&rectification.left, &rectification.right};

    double worstDisparity = 0, worstBalanced = 0;
    for (double latitude = -80; latitude <= 80; latitude += 10) {
        for (double longitude = 10; longitude <= 170; longitude += 10) {
            const Eigen::Vector3d d0(std::cos(latitude * kDegree) * std::cos(longitude * kDegree),
                                     std::sin(latitude * kDegree),
                                     std::cos(latitude * kDegree) * std::sin(longitude * kDegree));
            if (d0.z() < std::cos(80 * kDegree)) continue;  // within 80 degrees of the view's centre
            SCOPED_TRACE("latitude " + std::to_string(latitude) + ", longitude " + std::to_string(longitude));
            double rows[2], balanced[2];
            for (int eye = 0; eye < 2; ++eye) {
                const Camera& camera = *cameras[eye];
                const double closed = ClosedFormRow(camera, *rectifications[eye], records.model[eye].fx, d0);
                balanced[eye] = ClosedFormRow(camera, *rectifications[eye], (camera.fx + camera.fy) / 2, d0);
                // Through the tables: the far point's source pixel, found in the output.
                const Eigen::Vector3d c0 = ToEigen(rectifications[eye]->t()) * d0;
                const double rho0 = std::hypot(c0.x(), c0.y());
                const double theta0 = std::atan2(rho0, c0.z());
                const Eigen::Vector2d source(camera.fx * theta0 * c0.x() / rho0 + camera.cx,
                                             camera.fy * theta0 * c0.y() / rho0 + camera.cy);
                const Eigen::Vector2d found = InvertTables(tabled.maps[eye][0].get(), tabled.maps[eye][1].get(), source,
                                                           scene::GridPosition(d0, kWidth, kHeight));
                EXPECT_NEAR(found.y(), closed, 0.005) << (eye == 0 ? "left" : "right");
                rows[eye] = found.y();
            }
            worstDisparity = std::max(worstDisparity, std::abs(rows[0] - rows[1]));
            worstBalanced = std::max(worstBalanced, std::abs(balanced[0] - balanced[1]));
        }
    }
    // fx - fy is 0.1 % here, at the top of what calibrations give; one focal length halfway between
    // fx and fy would have cost twice as much.
    EXPECT_LE(worstDisparity, 0.2);
    EXPECT_GT(worstBalanced, 0.4);
}

// ---------------------------------------------------------------------------------------------
// The command, run as a person runs it.

#ifdef NUVREL_TOOL_BINARY

using nuvrel::test::ToolRun;

class ImportCommandTest : public ImportTest {
protected:
    ToolRun Run(const std::vector<std::string>& args) { return nuvrel::test::RunTool(NUVREL_TOOL_BINARY, args, scratch_); }
};

TEST_F(ImportCommandTest, WritesAFileThatCheckAcceptsAndTheSameBytesAgain) {
    const std::string yaml = Path("stereo.yml");
    WriteOpenCv(yaml, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    const std::string rig = Path("rig.txt");
    ToolRun run = Run({"import", "--from", "opencv", yaml, "-o", rig});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* part : {"focal length 300.", "largest error 0.", "baseline   0.0641 m", "each eye turned by half"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    const std::string first = ReadFile(rig);
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("opencv", yaml, {}, &imported, &error)) << error;
    EXPECT_EQ(first, imported.text);

    // check --strict refuses a file that draws any warning.
    ToolRun check = Run({"check", "--strict", rig, "--size", "2560x960"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;

    // An existing file is kept unless -y (--overwrite); with it the bytes are the same.
    WriteFile(rig, "keep me\n");
    run = Run({"import", "--from", "opencv", yaml, "-o", rig});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--overwrite"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(rig), "keep me\n");
    run = Run({"import", "--from", "opencv", yaml, "-o", rig, "-y"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(rig), first);
    WriteFile(rig, "keep me\n");
    run = Run({"import", "--from", "opencv", yaml, "-o", rig, "--overwrite"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(rig), first);

    // To standard output, with the report on standard error.
    run = Run({"import", "--from", "kalibr", kCamchain, "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    Imported fromKalibr;
    ASSERT_TRUE(Import("kalibr", kCamchain, {}, &fromKalibr, &error)) << error;
    EXPECT_EQ(run.out, fromKalibr.text);
    EXPECT_NE(run.err.find("largest error"), std::string::npos) << run.err;
}

TEST_F(ImportCommandTest, ReadsKeysFromSeveralOpenCvFiles) {
    WriteOpenCvPair(Path("intrinsics.yml"), Path("extrinsics.yml"), kRig);
    const std::string single = Path("stereo.yml");
    WriteOpenCv(single, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    ToolRun run = Run({"import", "--from", "opencv", Path("intrinsics.yml"), Path("extrinsics.yml"), "-o", Path("a.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Run({"import", "--from", "opencv", single, "-o", Path("b.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(Path("a.txt")), ReadFile(Path("b.txt")));
    run = Run({"import", "--from", "kalibr", kCamchain, kCamchain, "-o", Path("c.txt")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("expected one camchain FILE"), std::string::npos) << run.err;
}

TEST_F(ImportCommandTest, RefusesAFitWorseThanMaxErrorUnlessForced) {
    // The fixture's rows are off by 0.01-0.02 px, its columns (fx != fy) by 0.29-0.48 px.
    const std::string rig = Path("rig.txt");
    for (const std::vector<std::string>& limit : {std::vector<std::string>{"--max-error", "0.005"},
                                                  std::vector<std::string>{"--max-column-error", "0.3"}}) {
        SCOPED_TRACE(limit[0]);
        std::vector<std::string> args = {"import", "--from", "kalibr", kCamchain, "-o", rig, limit[0], limit[1]};
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(limit[0] + " " + limit[1]), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
        struct stat info;
        EXPECT_NE(::stat(rig.c_str(), &info), 0);
        args.push_back("--force");
        run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("written anyway"), std::string::npos) << run.err;
        EXPECT_EQ(::stat(rig.c_str(), &info), 0);
        ::unlink(rig.c_str());
    }
}

TEST_F(ImportCommandTest, UsageErrorsAndFileErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string rig = Path("rig.txt");
    const std::vector<Case> cases = {
        {{"import", kCamchain, "-o", rig}, 2, "--from"},
        {{"import", "--from", "matlab", kCamchain, "-o", rig}, 2, "known sources are opencv and kalibr"},
        {{"import", "--from", "kalibr", kCamchain}, 2, "-o OUT is needed"},
        {{"import", "--from", "kalibr", "-o", rig}, 2, "expected the calibration FILE"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--image-size", "640x480"}, 2, "--image-size is for OpenCV"},
        {{"import", "--from", "opencv", kCamchain, "-o", rig, "--image-size", "640"}, 2, "not of the form WxH"},
        {{"import", "--from", "opencv", kCamchain, "-o", rig, "--unit", "inch"}, 2, "give m, cm or mm"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", "-1"}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", "0"}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", "nan"}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", "inf"}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", "1e999"}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-error", ""}, 2, "not a positive number"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--max-column-error", "-0.5"}, 2, "--max-column-error '-0.5'"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--cameras", "1,1"}, 2, "two different camera numbers"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--cameras", "1"}, 2, "two different camera numbers"},
        {{"import", "--from", "kalibr", kCamchain, "-o", rig, "--cameras", "-1,2"}, 2, "two different camera numbers"},
        {{"import", "--from", "opencv", kCamchain, "-o", rig, "--cameras", "0,1"}, 2, "--cameras is for Kalibr"},
        {{"import", "--from", "kalibr", Path("missing.yaml"), "-o", rig}, 1, "cannot open"},
        {{"import", "--from", "opencv", kCamchain, "-o", rig}, 1, "this looks like a Kalibr camchain: use --from kalibr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        struct stat info;
        EXPECT_NE(::stat(rig.c_str(), &info), 0);
    }
}

// Every refusal and note in the tool's own words: none of OpenCV's or yaml-cpp's texts, log lines
// or the file's bytes.
TEST_F(ImportCommandTest, MessagesInTheToolsOwnWords) {
    const std::string yaml = Path("stereo.yml");
    WriteOpenCv(yaml, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    WriteFile(Path("binary.yml"), std::string("%YAML:1.0\nK1: \0\xff\xfe secret", 25) + std::string(100, 'x'));
    WriteFile(Path("latin1.yaml"), "cam0:\n  rostopic: /caf\xe9\n");
    WriteFile(Path("big.yaml"), std::string(1536 * 1024, '#'));
    WriteFile(Path("broken.yml"), "%YAML:1.0\nK1: [1, 2\n");
    WriteFile(Path("plain.yml"), "image_width: 1280\nimage_height: [960\n");
    WriteFile(Path("broken.yaml"), "cam0:\n  intrinsics: [1, 2\n");
    WriteFile(Path("empty.yml"), "\n  \n");
    ::mkdir(Path("folder").c_str(), 0755);
    Rig millimetres = kRig;
    millimetres.translation = kRig.translation * 1000.0;
    WriteOpenCv(Path("mm.yml"), {"mm.yml", {"K1", "K2"}, false, true}, millimetres);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string rig = Path("rig.txt");
    const std::vector<Case> cases = {
        {"/dev/null", {"--from", "opencv", "/dev/null"}, 1, "/dev/null: the file is empty"},
        {"blank file", {"--from", "kalibr", Path("empty.yml")}, 1, "empty.yml: the file is empty"},
        {"missing file", {"--from", "opencv", Path("missing.yml")}, 1, "missing.yml: cannot open it: No such file"},
        {"missing camchain", {"--from", "kalibr", Path("missing.yaml")}, 1, "missing.yaml: cannot open it: No such file"},
        {"a directory", {"--from", "opencv", Path("folder")}, 1, "folder: it is a directory"},
        {"camchain as opencv", {"--from", "opencv", kCamchain}, 1, "this looks like a Kalibr camchain: use --from kalibr"},
        {"opencv as kalibr", {"--from", "kalibr", yaml}, 1, "this looks like an OpenCV calibration (cv::FileStorage): use --from opencv"},
        {"binary", {"--from", "opencv", Path("binary.yml")}, 1,
         "a binary file, not a calibration (byte 14 is 0x00): OpenCV's FileStorage files and Kalibr's camchains are text"},
        {"not UTF-8", {"--from", "kalibr", Path("latin1.yaml")}, 1, "a binary file, not a calibration (byte 22 is 0xE9)"},
        {"over 1 MB", {"--from", "kalibr", Path("big.yaml")}, 1, "big.yaml: the file is 1.5 MB; a calibration is a few kilobytes"},
        {"opencv parse error", {"--from", "opencv", Path("broken.yml")}, 1, "line 2: Missing , between the elements"},
        {"yaml without a header", {"--from", "opencv", Path("plain.yml")}, 1, "not a readable OpenCV FileStorage file (YAML, XML or JSON): line 2"},
        {"camchain parse error", {"--from", "kalibr", Path("broken.yaml")}, 1, "not a readable camchain"},
        {"unit mm on metres", {"--from", "opencv", yaml, "--unit", "mm"}, 1,
         "refused: the baseline is 0.0641 mm (T read in millimetres, --unit mm), not a stereo rig's 1 cm .. 0.3 m"},
        {"millimetres read as metres", {"--from", "opencv", Path("mm.yml")}, 1,
         "refused: the baseline is 64.1 m (T read in metres, the default)"},
        {"unit forced", {"--from", "opencv", yaml, "--unit", "mm", "--force"}, 0, "written anyway (--force)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", rig});
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const char* foreign : {"OpenCV(", "(-215", "Assertion", "[ERROR", "[ WARN", "in function", "secret", "\xff"}) {
            EXPECT_EQ(run.err.find(foreign), std::string::npos) << foreign << "\n" << run.err;
        }
        ::unlink(rig.c_str());
    }
}

// With both streams on one pipe, the report comes before the verdict it leads to.
TEST_F(ImportCommandTest, ReportComesBeforeTheVerdictOnOnePipe) {
    const std::string merged = Path("merged.txt");
    const std::string command = std::string("'") + NUVREL_TOOL_BINARY + "' import --from kalibr '" + kCamchain +
                                "' -o '" + Path("rig.txt") + "' --max-error 0.005 2>&1 | cat >'" + merged + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = ReadFile(merged);
    const std::size_t report = text.find("largest error");
    const std::size_t verdict = text.find("refused:");
    ASSERT_NE(report, std::string::npos) << text;
    ASSERT_NE(verdict, std::string::npos) << text;
    EXPECT_LT(report, verdict) << text;
    EXPECT_LT(text.find("baseline"), verdict) << text;
}

// A byte order mark, and image_size: [w, h] in place of image_width and image_height, read as
// the plain file does.
TEST_F(ImportCommandTest, ByteOrderMarksAndImageSizeReadLikeThePlainFile) {
    const std::string yaml = Path("stereo.yml");
    WriteOpenCv(yaml, {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    const ToolRun plain = Run({"import", "--from", "opencv", yaml, "-o", "-"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ToolRun plainKalibr = Run({"import", "--from", "kalibr", kCamchain, "-o", "-"});
    ASSERT_EQ(plainKalibr.status, 0) << plainKalibr.err;

    const std::string bom = "\xEF\xBB\xBF";
    WriteFile(Path("bom.yml"), bom + ReadFile(yaml));
    WriteFile(Path("bom.yaml"), bom + ReadFile(kCamchain));
    WriteOpenCv(Path("nosize.yml"), {"nosize.yml", {"K1", "K2"}, false, false}, kRig);
    std::string sized = ReadFile(Path("nosize.yml"));
    const std::size_t at = sized.find("K1:");
    ASSERT_NE(at, std::string::npos);
    sized.insert(at, "image_size: [1280, 960]\n");
    WriteFile(Path("image_size.yml"), sized);
    // As other tools write the same keys: no %YAML line.
    WriteFile(Path("headless.yml"), sized.substr(sized.find('\n') + 1));

    struct Case {
        const char* from;
        std::string path;
        const std::string* expected;
    };
    for (const Case& c : {Case{"opencv", Path("bom.yml"), &plain.out}, Case{"kalibr", Path("bom.yaml"), &plainKalibr.out},
                          Case{"opencv", Path("image_size.yml"), &plain.out}}) {
        SCOPED_TRACE(c.path);
        const ToolRun run = Run({"import", "--from", c.from, c.path, "-o", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, *c.expected);
    }
    sized.replace(sized.find("[1280, 960]"), 11, "[1280, 0]");
    WriteFile(Path("bad_size.yml"), sized);
    const ToolRun bad = Run({"import", "--from", "opencv", Path("bad_size.yml"), "-o", "-"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("'image_size' is not two positive whole numbers"), std::string::npos) << bad.err;
}

// A source lens whose radius stops growing at 52 degrees: the view beyond shows nothing the
// source models (and the fit, held to the source only up to there, folds too).
TEST_F(ImportCommandTest, RefusesALensThatFoldsInsideTheViewUnlessForced) {
    Rig folding = kSquareRig;
    // thetaD' = 1 + 9 k4 theta^8 = 0 at 52 degrees.
    const double k4 = -1.0 / (9 * std::pow(52 * kDegree, 8));
    folding.left.d[0] = folding.left.d[1] = folding.left.d[2] = 0;
    folding.left.d[3] = k4;
    const std::string yaml = Path("folding.yml");
    WriteOpenCv(yaml, {"folding.yml", {"K1", "K2"}, false, true}, folding);
    const std::string rig = Path("rig.txt");
    ToolRun run = Run({"import", "--from", "opencv", yaml, "-o", rig});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refused: the left eye's source lens (K1, D1) folds back at 52.0 degrees off axis"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("% of the view lies beyond"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("right eye's source lens"), std::string::npos) << run.err;
    struct stat info;
    EXPECT_NE(::stat(rig.c_str(), &info), 0);

    // The share: the fit's image of the directions beyond 52 degrees, most of the view.
    Imported imported;
    std::string error;
    ASSERT_TRUE(Import("opencv", yaml, {}, &imported, &error)) << error;
    EXPECT_NEAR(imported.fits[0].sourceFold, 52 * kDegree, 1e-3);
    EXPECT_NEAR(imported.fits[0].fittedAngle, 52 * kDegree, 1e-3);
    EXPECT_EQ(imported.fits[1].sourceFold, 0.0);
    const double share = import::ViewShareBeyond(imported.fits[0], imported.alignment.left, 52 * kDegree, kWidth, kHeight);
    EXPECT_GT(share, 0.3);
    EXPECT_LT(share, 0.8);
    EXPECT_NE(run.err.find(std::to_string(share * 100).substr(0, 3)), std::string::npos) << run.err;

    run = Run({"import", "--from", "opencv", yaml, "-o", rig, "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the left eye's source lens"), std::string::npos) << run.err;
    EXPECT_EQ(::stat(rig.c_str(), &info), 0);
}

// Which two cameras: of a camchain of three, said and chosen; a rig whose first camera is the right
// eye, taken the other way round.
TEST_F(ImportCommandTest, ChoosesTheCamerasAndTheirOrder) {
    const std::string chain = Path("three.yaml");
    WriteFile(chain, ReadFile(kCamchain) +
                         "cam2:\n"
                         "  T_cn_cnm1:\n"
                         "  - [0.9998, 0.0, 0.019998999974999, -0.0652]\n"
                         "  - [0.0, 1.0, 0.0, 0.0003]\n"
                         "  - [-0.019998999974999, 0.0, 0.9998, 0.0002]\n"
                         "  - [0.0, 0.0, 0.0, 1.0]\n"
                         "  camera_model: pinhole\n"
                         "  distortion_coeffs: [0.02, -0.004, 0.001, -0.0001]\n"
                         "  distortion_model: equidistant\n"
                         "  intrinsics: [299.5, 299.4, 640.2, 480.9]\n"
                         "  resolution: [1280, 960]\n");
    // The chain: cam0 to cam2 is T2 T1; cam1 to cam0 the inverse of T1, as --swap makes it.
    import::SourceRig one, two, chained, back, swapped;
    std::string error;
    ASSERT_TRUE(import::ReadKalibrCamchain(chain, &one, &error, 0, 1)) << error;
    ASSERT_TRUE(import::ReadKalibrCamchain(chain, &two, &error, 1, 2)) << error;
    ASSERT_TRUE(import::ReadKalibrCamchain(chain, &chained, &error, 0, 2)) << error;
    ASSERT_TRUE(import::ReadKalibrCamchain(chain, &back, &error, 1, 0)) << error;
    EXPECT_LT((chained.rotation - two.rotation * one.rotation).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((chained.translation - (two.rotation * one.translation + two.translation)).cwiseAbs().maxCoeff(), 1e-12);
    swapped = one;
    import::SwapEyes(&swapped);
    EXPECT_LT((back.rotation - swapped.rotation).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((back.translation - swapped.translation).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_EQ(back.cameras[0].fx, one.cameras[1].fx);
    EXPECT_EQ(swapped.cameras[0].fx, one.cameras[1].fx);
    EXPECT_EQ(swapped.names[0], "cam1");

    ToolRun run = Run({"import", "--from", "kalibr", chain, "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("cam0 as the left eye, cam1 as the right"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("note: the camchain holds 3 cameras (cam0, cam1, cam2); cam0 and cam1 are used, "
                           "--cameras I,J picks others"),
              std::string::npos)
        << run.err;
    run = Run({"import", "--from", "kalibr", chain, "-o", "-", "--cameras", "1,2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("cam1 as the left eye, cam2 as the right"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("note:"), std::string::npos) << run.err;
    run = Run({"import", "--from", "kalibr", chain, "-o", "-", "--cameras", "0,2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("baseline   0.1293 m"), std::string::npos) << run.err;
    run = Run({"import", "--from", "kalibr", chain, "-o", "-", "--cameras", "0,5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no camera 'cam5' in the file (it has cam0 to cam2)"), std::string::npos) << run.err;
    run = Run({"import", "--from", "kalibr", chain, "-o", "-", "--cameras", "1,0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("if it is the right eye, give --swap"), std::string::npos) << run.err;

    // An OpenCV file of the test rig with the eyes the other way round: K1 the right camera,
    // x0 = R^T x1 - R^T T.
    Rig reversed{kRig.right, kRig.left, -kRig.rotation, cv::Vec3d()};
    const cv::Matx33d back0 = RotationMatrix(kRig.rotation).t();
    reversed.translation = -(back0 * kRig.translation);
    WriteOpenCv(Path("reversed.yml"), {"reversed.yml", {"K1", "K2"}, false, true}, reversed);
    run = Run({"import", "--from", "opencv", Path("reversed.yml"), "-o", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("give --swap"), std::string::npos) << run.err;
    run = Run({"import", "--from", "opencv", Path("reversed.yml"), "-o", Path("swapped.txt"), "--swap"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("K2, D2 as the left eye, K1, D1 as the right"), std::string::npos) << run.out;
    WriteOpenCv(Path("stereo.yml"), {"stereo.yml", {"K1", "K2"}, false, true}, kRig);
    run = Run({"import", "--from", "opencv", Path("stereo.yml"), "-o", Path("straight.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    const Records a = ReadRecords(ReadFile(Path("swapped.txt")));
    const Records b = ReadRecords(ReadFile(Path("straight.txt")));
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_NEAR(a.model[eye].fx, b.model[eye].fx, 1e-9);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.distort[eye].orientation[i], b.distort[eye].orientation[i], 1e-12);
    }
}

TEST_F(ImportCommandTest, WarnsOfAPrincipalPointFarFromTheCentre) {
    WriteOpenCv(Path("nosize.yml"), {"nosize.yml", {"K1", "K2"}, false, false}, kRig);
    ToolRun run = Run({"import", "--from", "opencv", Path("nosize.yml"), "-o", "-", "--image-size", "1920x1080"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the left eye's principal point (642.5, 478.3) is 323 px from the centre of the "
                           "1920 x 1080 image; is --image-size the size the calibration was made at?"),
              std::string::npos)
        << run.err;
    run = Run({"import", "--from", "opencv", Path("nosize.yml"), "-o", "-", "--image-size", "1280x960"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("principal point"), std::string::npos) << run.err;
}

#endif  // NUVREL_TOOL_BINARY

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kalibr's models for lenses wider than 180 degrees, each projected here from its paper's formula
// on a 3D point (not the importer's radius of theta), against the imported file through the
// library's lens: within the error the import reports, everywhere in the view.

struct WideLens {
    const char* name;
    const char* model;       // camera_model and distortion_model lines
    const char* intrinsics[2];
    const char* distortion;  // "" when the model has none
    Eigen::Vector2d (*project)(const std::vector<double>& intrinsics, const Eigen::Vector3d& point);
    std::vector<double> values[2];  // the intrinsics as numbers
    const char* reported;           // how the report names the source lens
};

Eigen::Vector2d ProjectDoubleSphere(const std::vector<double>& p, const Eigen::Vector3d& x) {
    const double xi = p[0], alpha = p[1];
    const double d1 = x.norm();
    const double z1 = xi * d1 + x.z();
    const double d2 = std::sqrt(x.x() * x.x() + x.y() * x.y() + z1 * z1);
    const double denominator = alpha * d2 + (1 - alpha) * z1;
    return {p[2] * x.x() / denominator + p[4], p[3] * x.y() / denominator + p[5]};
}

Eigen::Vector2d ProjectExtendedUnified(const std::vector<double>& p, const Eigen::Vector3d& x) {
    const double alpha = p[0], beta = p[1];
    const double d = std::sqrt(beta * (x.x() * x.x() + x.y() * x.y()) + x.z() * x.z());
    const double denominator = alpha * d + (1 - alpha) * x.z();
    return {p[2] * x.x() / denominator + p[4], p[3] * x.y() / denominator + p[5]};
}

std::string WideCamchain(const WideLens& lens) {
    std::string text;
    for (int camera = 0; camera < 2; ++camera) {
        text += "cam" + std::to_string(camera) + ":\n";
        if (camera == 1) {
            // A small turn and a 6.4 cm baseline, as in camchain.yaml.
            text += "  T_cn_cnm1:\n"
                    "  - [0.9997475136557462, -0.008125127880393723, -0.020949731169652874, -0.0641]\n"
                    "  - [0.007873141509098878, 0.999896005624545, -0.01208269749921773, 0.0004]\n"
                    "  - [0.021045725977765196, 0.011914706585021168, 0.9997075158190327, -0.0006]\n"
                    "  - [0.0, 0.0, 0.0, 1.0]\n";
        }
        text += std::string(lens.model);
        text += "  intrinsics: " + std::string(lens.intrinsics[camera]) + "\n";
        if (*lens.distortion) text += "  distortion_coeffs: " + std::string(lens.distortion) + "\n";
        text += "  resolution: [1280, 960]\n";
    }
    return text;
}

TEST_F(ImportCommandTest, WideKalibrModelsProjectLikeTheirOwnModelWithinTheReportedError) {
    const std::vector<WideLens> lenses = {
        {"ds", "  camera_model: ds\n  distortion_model: none\n",
         {"[-0.21, 0.59, 231.5, 231.2, 641.3, 478.9]", "[-0.19, 0.6, 229.8, 230.1, 637.6, 482.2]"}, "",
         ProjectDoubleSphere,
         {{-0.21, 0.59, 231.5, 231.2, 641.3, 478.9}, {-0.19, 0.6, 229.8, 230.1, 637.6, 482.2}},
         "from a double-sphere lens, xi -0.21, alpha 0.59"},
        {"eucm", "  camera_model: eucm\n  distortion_model: none\n",
         {"[0.62, 1.05, 280.4, 280.1, 640.7, 479.6]", "[0.63, 1.02, 279.2, 279.5, 638.3, 481.4]"}, "",
         ProjectExtendedUnified,
         {{0.62, 1.05, 280.4, 280.1, 640.7, 479.6}, {0.63, 1.02, 279.2, 279.5, 638.3, 481.4}},
         "from an extended unified lens, alpha 0.62, beta 1.05"},
    };
    for (const WideLens& lens : lenses) {
        SCOPED_TRACE(lens.name);
        const std::string chain = Path(std::string(lens.name) + ".yaml");
        WriteFile(chain, WideCamchain(lens));
        Imported imported;
        std::string error;
        ASSERT_TRUE(Import("kalibr", chain, {}, &imported, &error)) << error;
        const Records records = ReadRecords(imported.text);

        // The tool writes the same file and reports the same fit.
        const std::string rig = Path(std::string(lens.name) + ".txt");
        const ToolRun run = Run({"import", "--from", "kalibr", chain, "-o", rig});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(rig), imported.text);
        EXPECT_NE(run.out.find("largest error"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(lens.reported), std::string::npos) << run.out;

        const Eigen::Matrix3d orientations[2] = {imported.alignment.left, imported.alignment.right};
        for (int eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
            const import::LensFit& fit = imported.fits[eye];
            const scene::Lens library = scene::LensOf(records.model[eye], records.distort[eye]);
            // The view reaches past 90 degrees off the axis: these lenses see more than a half-sphere.
            EXPECT_GT(fit.fittedAngle, 90 * kDegree);
            double worst = 0;
            long long compared = 0;
            for (double theta = 0.0; theta <= fit.fittedAngle; theta += 0.25 * kDegree) {
                for (int step = 0; step < 72; ++step) {
                    const double azimuth = step * 5 * kDegree;
                    const Eigen::Vector3d c(std::sin(theta) * std::cos(azimuth), std::sin(theta) * std::sin(azimuth),
                                            std::cos(theta));
                    // Only directions the eye's view uses, where the source sees them.
                    const Eigen::Vector3d output = orientations[eye].transpose() * c;
                    if (!(output.z() >= 0)) continue;
                    const Eigen::Vector2d source = lens.project(lens.values[eye], c);
                    if (!(source.x() >= 0 && source.x() <= kWidth - 1 && source.y() >= 0 && source.y() <= kHeight - 1)) {
                        continue;
                    }
                    const Eigen::Vector2d through = scene::ProjectToImage(library, library.rotation * output);
                    worst = std::max(worst, (through - source).norm());
                    ++compared;
                }
            }
            EXPECT_GT(compared, 20000);
            // The report is the view's largest error (sampled more finely there than here).
            EXPECT_LE(worst, fit.maxError * 1.01 + 1e-6);
            EXPECT_GT(worst, 0.8 * fit.maxError);
            EXPECT_LT(fit.maxError, 1.0);
        }
    }
}
