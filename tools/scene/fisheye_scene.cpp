// The synthetic scene, its fisheye and latitude/longitude renderings, and the comparison helpers.
//
// The lens inverse: an image point gives the distorted point (xd, yd) = ((x - cx) / fx,
// (y - cy) / fy). Without tangential terms its length is theta_d(theta) = theta + k1 theta^3 +
// k2 theta^5 + k3 theta^7 and its direction is the in-plane direction, so Newton on theta_d alone
// gives theta. With tangential terms the radial solution starts a two-dimensional Newton on
// (a, b) = theta * (ux, uy), whose forward map is the library's lens model.
#include "scene/fisheye_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace nuvrel::scene {
namespace {

// The grid's spans: the library's constants, deliberately not pi.
constexpr double kSpan = 3.14159265;
// Exactly half of kSpan as written, so the grid's latitudes run symmetrically from -kHalfSpan to
// kHalfSpan.
constexpr double kHalfSpan = 1.570796325;
constexpr double kPi = 3.14159265358979323846;

Colour Blend(const Colour& base, const Colour& top, double weight) {
    return Colour{base.y + weight * (top.y - base.y), base.u + weight * (top.u - base.u),
                  base.v + weight * (top.v - base.v)};
}

// The negated test also sends NaN to 0, and both range checks come before the cast so that no
// value can wrap around.
std::uint8_t ToByte(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    return static_cast<std::uint8_t>(std::lround(value));
}

// y grows with latitude and points down the image; latitude 0 with longitude pi/2 gives (0, 0, 1),
// the optical axis of an unrotated lens.
Eigen::Vector3d DirectionOf(double latitude, double longitude) {
    return Eigen::Vector3d(std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                           std::cos(latitude) * std::sin(longitude));
}

double RadialDistortion(const Lens& lens, double theta) {
    const double t2 = theta * theta;
    return theta * (1.0 + t2 * (lens.k1 + t2 * (lens.k2 + t2 * lens.k3)));
}

// The derivative of RadialDistortion with respect to theta, which SolveRadial divides by: each
// coefficient is multiplied by its power 3, 5 or 7.
double RadialDistortionSlope(const Lens& lens, double theta) {
    const double t2 = theta * theta;
    return 1.0 + t2 * (3.0 * lens.k1 + t2 * (5.0 * lens.k2 + t2 * 7.0 * lens.k3));
}

// Distorted point of (a, b) = theta * (ux, uy).
Eigen::Vector2d Distort(const Lens& lens, const Eigen::Vector2d& ab) {
    const double theta = ab.norm();
    // The direction (ux, uy) is undefined at the centre and would be 0/0; the tangential terms
    // vanish there as well, so zero is the exact result.
    if (theta == 0.0) return Eigen::Vector2d::Zero();
    const double ux = ab.x() / theta, uy = ab.y() / theta;
    const double thetaD = RadialDistortion(lens, theta);
    const double a = ab.x(), b = ab.y(), t2 = theta * theta;
    return Eigen::Vector2d(lens.p2 * (t2 + 2.0 * a * a) + 2.0 * lens.p1 * a * b + ux * thetaD,
                           2.0 * lens.p2 * a * b + uy * thetaD + lens.p1 * (t2 + 2.0 * b * b));
}

// theta with theta_d(theta) = radius, on 0 .. pi; false when there is none Newton can reach.
bool SolveRadial(const Lens& lens, double radius, double* theta) {
    // Without distortion this start is already the answer up to pi/2. For radius 2 it starts at
    // 1.5708, the slope is 1, and the first step lands on 2.
    double t = std::min(radius, kPi / 2);
    for (int iteration = 0; iteration < 60; ++iteration) {
        const double slope = RadialDistortionSlope(lens, t);
        // Where theta_d stops rising, Newton would step the wrong way, so the radius counts as
        // unreachable; a NaN slope ends here too.
        if (!(slope > 0.0)) return false;
        const double step = (RadialDistortion(lens, t) - radius) / slope;
        t = std::clamp(t - step, 0.0, kPi);
        if (std::fabs(step) < 1e-15) break;
    }
    *theta = t;
    // A radius beyond theta_d(pi) leaves t held at the clamp, so the remaining error decides
    // success, not the end of the loop. The tolerance is absolute up to radius 1 and relative
    // above it.
    return std::fabs(RadialDistortion(lens, t) - radius) < 1e-11 * std::max(1.0, radius);
}

}  // namespace

// The table is built on the first call and shared afterwards. Longitude falls from left to right
// in the grid, so pi/2 + 0.6 lies left of the centre, and negative latitudes lie in the upper
// half.
const std::vector<Marker>& SceneMarkers() {
    static const std::vector<Marker> markers = {
        {"upper right, red", -0.5, kPi / 2 - 0.6, Colour{82, 90, 240}},
        {"upper left, green", -0.5, kPi / 2 + 0.6, Colour{145, 54, 34}},
        {"lower left, blue", 0.5, kPi / 2 + 0.6, Colour{41, 240, 110}},
        {"lower right, yellow", 0.5, kPi / 2 - 0.6, Colour{210, 16, 146}},
    };
    return markers;
}

Colour SceneColour(const Eigen::Vector3d& direction) {
    const Eigen::Vector3d d = direction.normalized();
    // Rounding can push a normalized component slightly past 1, where asin would return NaN; the
    // clamp prevents that.
    const double latitude = std::asin(std::clamp(d.y(), -1.0, 1.0));
    const double longitude = std::atan2(d.z(), d.x());
    // Squares of 30 degrees with soft edges, fading out toward the poles where the longitude lines
    // meet; a dark line along the horizon; chroma a gentle gradient.
    const double checker = std::tanh(1.5 * std::sin(6.0 * longitude) * std::sin(6.0 * latitude));
    // The line darkens luma by 45 at latitude 0 and by about 16.6 at 0.04 radians.
    const double horizon = std::exp(-(latitude / 0.04) * (latitude / 0.04));
    Colour colour{120.0 + 60.0 * checker * std::cos(latitude) - 45.0 * horizon, 128.0 + 24.0 * d.x(),
                  128.0 - 24.0 * d.y()};
    for (const Marker& marker : SceneMarkers()) {
        const double cosine = std::clamp(d.dot(DirectionOf(marker.latitude, marker.longitude)), -1.0, 1.0);
        // Distance in units of 0.25 radians: the marker's weight is 1 at its centre, about 0.37 at
        // 0.25 radians and 0.02 at 0.5.
        const double angle = std::acos(cosine) / 0.25;
        colour = Blend(colour, marker.colour, std::exp(-angle * angle));
    }
    return colour;
}

// Column 0 has longitude kSpan and the last column 0. With outWidth 5, column 2 gives 3.14159265 -
// 2 * 3.14159265 / 4 = 1.570796325, straight ahead. Both sizes must be at least 2, as they are
// divided by after subtracting 1.
Eigen::Vector3d GridDirection(double row, double column, int outWidth, int outHeight) {
    const double latitude = (row * kSpan) / static_cast<double>(outHeight - 1) - kHalfSpan;
    const double longitude = kSpan - (column * kSpan) / static_cast<double>(outWidth - 1);
    return DirectionOf(latitude, longitude);
}

// Inverse of GridDirection, with fractional results that are not clamped: a direction behind the
// viewer has a negative longitude and gets a column past outWidth - 1.
Eigen::Vector2d GridPosition(const Eigen::Vector3d& direction, int outWidth, int outHeight) {
    const Eigen::Vector3d d = direction.normalized();
    const double latitude = std::asin(std::clamp(d.y(), -1.0, 1.0));
    const double longitude = std::atan2(d.z(), d.x());
    return Eigen::Vector2d((kSpan - longitude) * (outWidth - 1) / kSpan,
                           (latitude + kHalfSpan) * (outHeight - 1) / kSpan);
}

Lens LensOf(const CameraModel& model, const CameraDistort& distort) {
    const Eigen::Vector3d w(distort.orientation[0], distort.orientation[1], distort.orientation[2]);
    const double angle = w.norm();
    Lens lens{model.fx,   model.fy,   model.cx,   model.cy,   distort.k1,
              distort.k2, distort.k3, distort.p1, distort.p2, Eigen::Matrix3d::Identity()};
    // The orientation is a rotation vector: its direction is the axis and its length the angle in
    // radians. A zero vector has no axis, so the identity stays.
    if (angle > 0.0) lens.rotation = Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
    return lens;
}

Eigen::Vector2d ProjectToImage(const Lens& lens, const Eigen::Vector3d& cameraDirection) {
    const double rho = std::hypot(cameraDirection.x(), cameraDirection.y());
    // atan2 covers 0 to pi, so directions behind the image plane keep their angle, and the input's
    // length does not matter.
    const double theta = std::atan2(rho, cameraDirection.z());
    const Eigen::Vector2d in = rho > 0.0 ? Eigen::Vector2d(cameraDirection.x() / rho, cameraDirection.y() / rho)
                                         : Eigen::Vector2d::Zero();
    const Eigen::Vector2d distorted = Distort(lens, theta * in);
    return Eigen::Vector2d(lens.cx + lens.fx * distorted.x(), lens.cy + lens.fy * distorted.y());
}

// Gives a unit vector in camera coordinates. On false, *cameraDirection is left untouched.
bool DirectionAtImagePoint(const Lens& lens, double x, double y, Eigen::Vector3d* cameraDirection) {
    const Eigen::Vector2d target((x - lens.cx) / lens.fx, (y - lens.cy) / lens.fy);
    const double radius = target.norm();
    if (radius == 0.0 && lens.p1 == 0.0 && lens.p2 == 0.0) {
        *cameraDirection = Eigen::Vector3d(0, 0, 1);
        return true;
    }
    double theta = 0.0;
    if (!SolveRadial(lens, radius, &theta)) return false;
    // Keeps the target's direction and gives it length theta; this is the exact answer without
    // tangential terms and the starting point with them.
    Eigen::Vector2d ab = radius > 0.0 ? Eigen::Vector2d(target * (theta / radius)) : Eigen::Vector2d::Zero();
    if (lens.p1 != 0.0 || lens.p2 != 0.0) {
        bool converged = false;
        for (int iteration = 0; iteration < 60 && !converged; ++iteration) {
            const Eigen::Vector2d residual = Distort(lens, ab) - target;
            if (residual.norm() < 1e-13) {
                converged = true;
                break;
            }
            const double h = 1e-7 * std::max(1.0, ab.norm());
            Eigen::Matrix2d jacobian;
            for (int k = 0; k < 2; ++k) {
                Eigen::Vector2d step = Eigen::Vector2d::Zero();
                step(k) = h;
                // Central differences through Distort itself, so the Jacobian follows the forward
                // model without separate derivative formulas.
                jacobian.col(k) = (Distort(lens, ab + step) - Distort(lens, ab - step)) / (2.0 * h);
            }
            // A nearly singular Jacobian would throw the next step far away, so the point is given
            // up.
            if (std::fabs(jacobian.determinant()) < 1e-12) return false;
            ab -= jacobian.inverse() * residual;
        }
        // The last allowed step is not tested inside the loop, so its result is checked here,
        // against a looser limit.
        if (!converged && (Distort(lens, ab) - target).norm() > 1e-10) return false;
        theta = ab.norm();
        if (!(theta <= kPi)) return false;
    }
    if (theta == 0.0) {
        *cameraDirection = Eigen::Vector3d(0, 0, 1);
        return true;
    }
    // ab has length theta; this factor shortens it to sin(theta), which together with cos(theta)
    // makes a unit vector. For ab = (pi/2, 0) the result is (1, 0, 0). Theta 0 was handled above
    // because it would divide by zero.
    const double s = std::sin(theta) / theta;
    *cameraDirection = Eigen::Vector3d(s * ab.x(), s * ab.y(), std::cos(theta));
    return true;
}

Nv21Image::Nv21Image(int w, int h)
    : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 3 / 2, 0) {}

namespace {

// Fills an NV21 image from a function of the (fractional) pixel position.
template <typename ColourAt>
Nv21Image Render(int width, int height, ColourAt colourAt) {
    Nv21Image image(width, height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            image.luma()[static_cast<std::size_t>(row) * width + column] = ToByte(colourAt(column, row).y);
        }
    }
    for (int row = 0; row + 1 < height; row += 2) {
        for (int column = 0; column + 1 < width; column += 2) {
            // Whole numbers are pixel centres, so adding 0.5 samples the middle of the 2x2 block
            // that shares this chroma pair.
            const Colour colour = colourAt(column + 0.5, row + 0.5);
            std::uint8_t* pair = image.chroma() + static_cast<std::size_t>(row / 2) * width + column;
            // NV21 stores V before U.
            pair[0] = ToByte(colour.v);
            pair[1] = ToByte(colour.u);
        }
    }
    return image;
}

}  // namespace

Nv21Image RenderFisheye(const Lens& lens, int width, int height, const Scene& scene) {
    // lens.rotation takes scene directions to the camera, as VisibleMask uses it; the transpose of
    // a rotation is its inverse.
    const Eigen::Matrix3d toScene = lens.rotation.transpose();
    return Render(width, height, [&](double x, double y) {
        Eigen::Vector3d camera;
        // Pixels that no lens direction reaches get a fixed luma and neutral chroma.
        if (!DirectionAtImagePoint(lens, x, y, &camera)) return Colour{kOutsideLens, 128, 128};
        return scene(toScene * camera);
    });
}

Nv21Image RenderLatLong(int width, int height, const Scene& scene) {
    return Render(width, height,
                  [&](double column, double row) { return scene(GridDirection(row, column, width, height)); });
}

// Chroma rows are as wide in bytes as luma rows, so one loop joins both planes: two 4x2 images
// give 3 rows of 8 bytes. Only left's size is read, so right must match it.
std::vector<std::uint8_t> SideBySide(const Nv21Image& left, const Nv21Image& right) {
    const std::size_t w = static_cast<std::size_t>(left.width);
    const std::size_t rows = static_cast<std::size_t>(left.height) * 3 / 2;
    std::vector<std::uint8_t> frame(2 * w * rows);
    for (std::size_t row = 0; row < rows; ++row) {
        std::copy_n(left.bytes.data() + row * w, w, frame.data() + row * 2 * w);
        std::copy_n(right.bytes.data() + row * w, w, frame.data() + row * 2 * w + w);
    }
    return frame;
}

// Marks the grid pixels whose direction the fisheye image really shows. width and height serve
// both as the grid's size and as the image's bounds.
std::vector<std::uint8_t> VisibleMask(const Lens& lens, int width, int height, double margin) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const Eigen::Vector3d camera = lens.rotation * GridDirection(row, column, width, height);
            const Eigen::Vector2d point = ProjectToImage(lens, camera);
            Eigen::Vector3d back;
            const bool inside = point.x() >= margin && point.x() <= width - 2 - margin && point.y() >= margin &&
                                point.y() <= height - 2 - margin;
            // The round trip rejects directions that project into the image but belong to another
            // ray: straight backward lands on the centre, yet comes back as straight ahead. 0.9999
            // allows about 0.8 degrees.
            if (inside && DirectionAtImagePoint(lens, point.x(), point.y(), &back) && back.dot(camera) > 0.9999) {
                mask[static_cast<std::size_t>(row) * width + column] = 1;
            }
        }
    }
    return mask;
}

// A null mask counts all bytes. Infinity means either no difference or nothing counted, so a
// caller that must tell them apart has to check the mask.
double Psnr(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* mask, std::size_t count) {
    double sum = 0.0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++used;
    }
    if (used == 0 || sum == 0.0) return std::numeric_limits<double>::infinity();
    // A difference of 1 in each counted byte gives a mean square of 1 and about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(used)));
}

double LumaPsnr(const Nv21Image& a, const Nv21Image& b, const std::vector<std::uint8_t>& mask) {
    return Psnr(a.luma(), b.luma(), mask.data(), static_cast<std::size_t>(a.width) * a.height);
}

double ChromaPsnr(const Nv21Image& a, const Nv21Image& b, const std::vector<std::uint8_t>& mask) {
    const int w = a.width;
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(w) * (a.height / 2), 0);
    for (int row = 0; row + 1 < a.height; row += 2) {
        for (int column = 0; column + 1 < w; column += 2) {
            const std::size_t top = static_cast<std::size_t>(row) * w + column;
            // A chroma pair blends four pixels' area, so it counts only when all four are visible.
            // With w = 8, row 2 and column 4 test entries 20, 21, 28 and 29 and set the flags 12
            // and 13, one each for V and U.
            const bool all = mask[top] && mask[top + 1] && mask[top + w] && mask[top + w + 1];
            blocks[static_cast<std::size_t>(row / 2) * w + column] = all;
            blocks[static_cast<std::size_t>(row / 2) * w + column + 1] = all;
        }
    }
    return Psnr(a.chroma(), b.chroma(), blocks.data(), blocks.size());
}

}  // namespace nuvrel::scene
