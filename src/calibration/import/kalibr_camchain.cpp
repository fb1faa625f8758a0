// Reads Kalibr's camchain.yaml for a stereo pair: cam0 is the left eye and cam1 the right unless the
// caller picks two others.
//   camera_model: pinhole, distortion_model: equidistant (Kalibr's pinhole-equi, the same model as
//   OpenCV's fisheye: four terms on theta)
//   intrinsics: [fu, fv, pu, pv]   (no skew)
//   distortion_coeffs: [k1, k2, k3, k4]
// or one of the models for lenses wider than 180 degrees (stereo_import.h has their projections):
//   camera_model: ds, distortion_model: none, intrinsics: [xi, alpha, fu, fv, pu, pv]
//   camera_model: eucm, distortion_model: none, intrinsics: [alpha, beta, fu, fv, pu, pv]
//   camera_model: omni, distortion_model: radtan (distortion_coeffs: [k1, k2, p1, p2]) or none,
//   intrinsics: [xi, fu, fv, pu, pv]
//   resolution: [width, height]
//   cam1's T_cn_cnm1: the 4 x 4 transform from cam0's coordinates to cam1's, x1 = T x0, in metres
// Of a chain of more cameras, camN's T_cn_cnm1 maps cam(N-1)'s coordinates into its own, so the
// transform from camI to camJ (I < J) is T_J ... T_(I+1), and from camJ to camI its inverse.
// Other keys (rostopic, cam_overlaps, timeshift_cam_imu) are not needed here. The text is read
// whole first (source_text.cpp); an OpenCV file given here is named as one.
#include <algorithm>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

// A sequence of `count` numbers under key of node; false with a message naming camera and key.
bool ReadNumbers(const YAML::Node& node, const std::string& camera, const char* key, std::size_t count,
                 std::vector<double>* out, std::string* error) {
    const YAML::Node value = node[key];
    if (!value) {
        *error = camera + ": no '" + key + "'";
        return false;
    }
    if (!value.IsSequence() || value.size() != count) {
        *error = camera + ": '" + key + "' is not a list of " + std::to_string(count) + " numbers";
        return false;
    }
    out->clear();
    for (const YAML::Node& element : value) {
        if (!element.IsScalar()) {
            *error = camera + ": '" + key + "' is not a list of " + std::to_string(count) + " numbers";
            return false;
        }
        out->push_back(element.as<double>());  // throws YAML::BadConversion for text
    }
    return true;
}

bool ReadText(const YAML::Node& node, const std::string& camera, const char* key, std::string* out,
              std::string* error) {
    const YAML::Node value = node[key];
    if (!value || !value.IsScalar()) {
        *error = camera + ": no '" + key + "'";
        return false;
    }
    *out = value.as<std::string>();
    if (out->size() > 40) *out = out->substr(0, 40) + "...";  // echoed in messages
    return true;
}

bool ReadCamera(const YAML::Node& root, const std::string& name, SourceCamera* camera, std::string* error) {
    const YAML::Node node = root[name];
    if (!node || !node.IsMap()) {
        *error = "no camera '" + name + "' in the file (a stereo camchain has cam0 and cam1)";
        return false;
    }
    std::string model, distortion;
    if (!ReadText(node, name, "camera_model", &model, error)) return false;
    if (!ReadText(node, name, "distortion_model", &distortion, error)) return false;
    // Which distortion each camera model takes, and how many intrinsics it has.
    struct Model {
        const char* camera;
        const char* distortion;
        SourceLens lens;
        std::size_t intrinsics;
        std::size_t coefficients;
    };
    static const Model kModels[] = {
        {"pinhole", "equidistant", SourceLens::kEquidistant, 4, 4},
        {"ds", "none", SourceLens::kDoubleSphere, 6, 0},
        {"eucm", "none", SourceLens::kExtendedUnified, 6, 0},
        {"omni", "radtan", SourceLens::kOmni, 5, 4},
        {"omni", "none", SourceLens::kOmni, 5, 0},
    };
    const Model* found = nullptr;
    bool modelKnown = false;
    for (const Model& candidate : kModels) {
        if (model != candidate.camera) continue;
        modelKnown = true;
        if (distortion == candidate.distortion) found = &candidate;
    }
    if (!modelKnown) {
        *error = name + ": camera_model '" + model +
                 "': only 'pinhole' (with distortion_model 'equidistant'), 'ds', 'eucm' and 'omni' can be imported";
        return false;
    }
    if (found == nullptr) {
        *error = name + ": distortion_model '" + distortion + "' with camera_model '" + model + "': " +
                 (model == "pinhole" ? "only 'equidistant' (a fisheye lens) can be imported"
                  : model == "omni"  ? "only 'radtan' or 'none' can be imported"
                                     : "only 'none' can be imported");
        return false;
    }
    std::vector<double> intrinsics, coefficients, resolution;
    if (!ReadNumbers(node, name, "intrinsics", found->intrinsics, &intrinsics, error) ||
        (found->coefficients > 0 &&
         !ReadNumbers(node, name, "distortion_coeffs", found->coefficients, &coefficients, error)) ||
        !ReadNumbers(node, name, "resolution", 2, &resolution, error)) {
        return false;
    }
    camera->lens = found->lens;
    // The pinhole part is the last four intrinsics of every model.
    const std::size_t pinhole = found->intrinsics - 4;
    camera->fx = intrinsics[pinhole];
    camera->fy = intrinsics[pinhole + 1];
    camera->cx = intrinsics[pinhole + 2];
    camera->cy = intrinsics[pinhole + 3];
    camera->alpha = 0.0;
    switch (found->lens) {
        case SourceLens::kEquidistant: break;
        case SourceLens::kDoubleSphere:
            camera->xi = intrinsics[0];
            camera->lensAlpha = intrinsics[1];
            break;
        case SourceLens::kExtendedUnified:
            camera->lensAlpha = intrinsics[0];
            camera->beta = intrinsics[1];
            break;
        case SourceLens::kOmni: camera->xi = intrinsics[0]; break;
    }
    for (std::size_t i = 0; i < coefficients.size(); ++i) camera->k[i] = coefficients[i];
    if (!(resolution[0] >= 1 && resolution[0] <= 1e6 && resolution[1] >= 1 && resolution[1] <= 1e6) ||
        resolution[0] != static_cast<int>(resolution[0]) || resolution[1] != static_cast<int>(resolution[1])) {
        *error = name + ": 'resolution' is not two positive whole numbers";
        return false;
    }
    camera->width = static_cast<int>(resolution[0]);
    camera->height = static_cast<int>(resolution[1]);
    return ValidateCamera(*camera, name, error);
}

// cam's T_cn_cnm1: x_cam = T x_(cam - 1).
bool ReadTransform(const YAML::Node& root, int camera, Eigen::Matrix4d* t, std::string* error) {
    const std::string name = "cam" + std::to_string(camera);
    const YAML::Node transform = root[name]["T_cn_cnm1"];
    if (!transform) {
        *error = name + ": no 'T_cn_cnm1' (the transform from cam" + std::to_string(camera - 1) + " to " + name + ")";
        return false;
    }
    if (!transform.IsSequence() || transform.size() != 4) {
        *error = name + ": 'T_cn_cnm1' is not a 4 x 4 matrix (four rows of four numbers)";
        return false;
    }
    for (int r = 0; r < 4; ++r) {
        if (!transform[r].IsSequence() || transform[r].size() != 4) {
            *error = name + ": 'T_cn_cnm1' is not a 4 x 4 matrix (four rows of four numbers)";
            return false;
        }
        for (int c = 0; c < 4; ++c) (*t)(r, c) = transform[r][c].as<double>();
    }
    if ((*t)(3, 0) != 0.0 || (*t)(3, 1) != 0.0 || (*t)(3, 2) != 0.0 || (*t)(3, 3) != 1.0) {
        *error = name + ": 'T_cn_cnm1' has a last row other than [0, 0, 0, 1]";
        return false;
    }
    Eigen::Matrix3d rotation = t->topLeftCorner<3, 3>();
    if (!ValidateExtrinsics(&rotation, t->topRightCorner<3, 1>(), name + ": 'T_cn_cnm1'", error)) return false;
    t->topLeftCorner<3, 3>() = rotation;
    return true;
}

// x_second = T x_first, through the chain of cameras between them.
bool ReadChain(const YAML::Node& root, int first, int second, SourceRig* rig, std::string* error) {
    Eigen::Matrix4d chain = Eigen::Matrix4d::Identity();
    for (int camera = std::min(first, second) + 1; camera <= std::max(first, second); ++camera) {
        Eigen::Matrix4d t;
        if (!ReadTransform(root, camera, &t, error)) return false;
        chain = t * chain;
    }
    rig->rotation = chain.topLeftCorner<3, 3>();
    rig->translation = chain.topRightCorner<3, 1>();
    if (second < first) {  // the inverse: x_low = R^T x_high - R^T T
        rig->rotation.transposeInPlace();
        rig->translation = -(rig->rotation * rig->translation);
    }
    const std::string name = "cam" + std::to_string(first) + " to cam" + std::to_string(second);
    return ValidateExtrinsics(&rig->rotation, rig->translation, name, error);
}

}  // namespace

bool ReadKalibrCamchain(const std::string& path, SourceRig* rig, std::string* error, int first, int second) {
    std::string text;
    if (!ReadSourceText(path, &text, error)) return false;
    if (!LooksLikeKalibr(text) && LooksLikeOpenCv(text)) {
        *error = "this looks like an OpenCV calibration (cv::FileStorage): use --from opencv";
        return false;
    }
    try {
        const YAML::Node root = YAML::Load(text);
        if (!root.IsMap() || !root["cam0"]) {
            *error = "not a Kalibr camchain (no cam0)";
            return false;
        }
        rig->all.clear();
        while (root["cam" + std::to_string(rig->all.size())]) rig->all.push_back("cam" + std::to_string(rig->all.size()));
        const int count = static_cast<int>(rig->all.size());
        for (const int camera : {first, second}) {
            if (camera < 0 || camera >= count) {
                *error = "no camera 'cam" + std::to_string(camera) + "' in the file (it has " +
                         (count == 1 ? std::string("cam0 only") : "cam0 to cam" + std::to_string(count - 1)) + ")";
                return false;
            }
        }
        rig->names[0] = "cam" + std::to_string(first);
        rig->names[1] = "cam" + std::to_string(second);
        if (!ReadCamera(root, rig->names[0], &rig->cameras[0], error) ||
            !ReadCamera(root, rig->names[1], &rig->cameras[1], error)) {
            return false;
        }
        if (rig->cameras[0].width != rig->cameras[1].width || rig->cameras[0].height != rig->cameras[1].height) {
            *error = rig->names[0] + " and " + rig->names[1] +
                     " have different resolutions; both eyes of a side-by-side frame have one size";
            return false;
        }
        return ReadChain(root, first, second, rig, error);
    } catch (const YAML::Exception& exception) {
        // Parse errors and values that are not numbers; the message names the line.
        *error = "not a readable camchain: " + exception.msg + " (line " + std::to_string(exception.mark.line + 1) +
                 ")";
        return false;
    }
}

}  // namespace nuvrel::import
