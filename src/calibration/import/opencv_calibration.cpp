// Reads a stereo fisheye calibration saved with cv::FileStorage (YAML, XML or JSON; FileStorage
// tells them apart by their content), as a cv::fisheye::stereoCalibrate session writes it:
//   K1, K2 (or M1, M2)  3 x 3 camera matrices [fx, fx alpha, cx; 0, fy, cy; 0, 0, 1]
//   D1, D2              the fisheye model's four terms k1..k4
//   R, T                x2 = R x1 + T (R as a 3 x 3 matrix or a rotation vector); T in the unit of
//                       the checkerboard's squares, converted to metres with OpenCvOptions
//   image_width, image_height   the calibration image size (or image_size: [w, h]), or given by
//                               the caller
// A D with 5, 8, 12 or 14 terms is OpenCV's pinhole model (cv::stereoCalibrate), which this
// library's fisheye model cannot stand for: refused with that reason. The keys may be spread over
// several files (OpenCV's stereo sample writes intrinsics.yml and extrinsics.yml); each key is
// taken from the first file that has it.
//
// Each file is read whole first (source_text.cpp) and handed to FileStorage from memory, which
// tells XML ('<'), JSON ('{') and YAML ("%YAML") apart by their first bytes; a YAML file without
// OpenCV's "%YAML:1.0" line (as other tools write the same keys) gets one. FileStorage's exceptions
// are turned into this tool's messages: its parse errors keep their line and reason, the rest say
// what the file is not.
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

// The files read, looked up as one: a key's node from the first file that has it.
struct Storages {
    std::vector<std::unique_ptr<cv::FileStorage>> files;

    cv::FileNode operator[](const char* key) const {
        for (const auto& file : files) {
            const cv::FileNode node = (*file)[key];
            if (!node.empty()) return node;
        }
        return cv::FileNode();
    }
};

// A node read as a matrix; empty when it is none (FileStorage throws for some such nodes).
cv::Mat MatrixOf(const cv::FileNode& node) {
    cv::Mat matrix;
    if (node.empty()) return matrix;
    try {
        node >> matrix;
    } catch (const cv::Exception&) {
        matrix.release();
    }
    return matrix;
}

// A matrix node read as doubles; false with a message when missing or not a matrix of `count`
// elements.
bool ReadMatrix(const Storages& storage, const char* key, int count, cv::Mat* out, std::string* error) {
    const cv::FileNode node = storage[key];
    if (node.empty()) {
        *error = std::string("no '") + key + "' in the file";  // the caller names the file or files
        return false;
    }
    const cv::Mat matrix = MatrixOf(node);
    if (matrix.empty() || matrix.channels() != 1) {
        *error = std::string("'") + key + "' is not a matrix";
        return false;
    }
    if (static_cast<int>(matrix.total()) != count) {
        *error = std::string("'") + key + "' has " + std::to_string(matrix.total()) + " elements, not " +
                 std::to_string(count);
        return false;
    }
    matrix.convertTo(*out, CV_64F);
    *out = out->reshape(1, 1).clone();  // one row, whatever the file's shape
    return true;
}

// The first of the keys present, or the first key when none is.
const char* PresentKey(const Storages& storage, const char* key, const char* alternative) {
    return storage[key].empty() && !storage[alternative].empty() ? alternative : key;
}

bool ReadCameraMatrix(const Storages& storage, const char* key, SourceCamera* camera, std::string* error) {
    cv::Mat k;
    if (!ReadMatrix(storage, key, 9, &k, error)) return false;
    const double* m = k.ptr<double>();
    if (m[3] != 0.0 || m[6] != 0.0 || m[7] != 0.0 || m[8] != 1.0) {
        *error = std::string("'") + key + "' is not a camera matrix [fx, s, cx; 0, fy, cy; 0, 0, 1]";
        return false;
    }
    camera->fx = m[0];
    camera->fy = m[4];
    camera->cx = m[2];
    camera->cy = m[5];
    camera->alpha = m[0] != 0.0 ? m[1] / m[0] : 0.0;
    return true;
}

bool ReadDistortion(const Storages& storage, const char* key, SourceCamera* camera, std::string* error) {
    const cv::FileNode node = storage[key];
    cv::Mat d;
    if (!ReadMatrix(storage, key, 4, &d, error)) {
        const std::size_t terms = MatrixOf(node).total();
        if (terms == 5 || terms == 8 || terms == 12 || terms == 14) {
            *error = std::string("'") + key + "' has " + std::to_string(terms) +
                     " terms: that is OpenCV's pinhole model (cv::stereoCalibrate); only the fisheye model "
                     "(cv::fisheye::stereoCalibrate, four terms) can be imported";
        }
        return false;
    }
    for (int i = 0; i < 4; ++i) camera->k[i] = d.ptr<double>()[i];
    return true;
}

// An integer node; 0 when absent, -1 when present but not a positive whole number.
int ReadSize(const Storages& storage, const char* key) {
    const cv::FileNode node = storage[key];
    if (node.empty()) return 0;
    if (node.isInt()) return static_cast<int>(node) > 0 ? static_cast<int>(node) : -1;
    if (node.isReal()) {
        const double value = static_cast<double>(node);
        return value >= 1.0 && value <= 1e6 && value == std::floor(value) ? static_cast<int>(value) : -1;
    }
    return -1;
}

// image_size: [w, h] (a sequence of two, or a matrix of two elements); 0 x 0 when absent.
bool ReadImageSizePair(const Storages& storage, int* width, int* height, std::string* error) {
    const cv::FileNode node = storage["image_size"];
    *width = *height = 0;
    if (node.empty()) return true;
    double values[2] = {0.0, 0.0};
    bool read = false;
    if (node.isSeq() && node.size() == 2 && (node[0].isInt() || node[0].isReal()) &&
        (node[1].isInt() || node[1].isReal())) {
        values[0] = static_cast<double>(node[0]);
        values[1] = static_cast<double>(node[1]);
        read = true;
    } else if (node.isMap()) {
        const cv::Mat matrix = MatrixOf(node);
        if (matrix.total() == 2 && matrix.channels() == 1) {
            cv::Mat row;
            matrix.convertTo(row, CV_64F);
            row = row.reshape(1, 1).clone();
            values[0] = row.ptr<double>()[0];
            values[1] = row.ptr<double>()[1];
            read = true;
        }
    }
    const auto whole = [](double v) { return v >= 1.0 && v <= 1e6 && v == std::floor(v); };
    if (!read || !whole(values[0]) || !whole(values[1])) {
        *error = "'image_size' is not two positive whole numbers [width, height]";
        return false;
    }
    *width = static_cast<int>(values[0]);
    *height = static_cast<int>(values[1]);
    return true;
}

bool ReadImageSize(const Storages& storage, const OpenCvOptions& options, int* width, int* height,
                   std::string* error) {
    int fileWidth = ReadSize(storage, "image_width");
    int fileHeight = ReadSize(storage, "image_height");
    int pairWidth = 0, pairHeight = 0;
    if (!ReadImageSizePair(storage, &pairWidth, &pairHeight, error)) return false;
    if (pairWidth > 0 && fileWidth == 0 && fileHeight == 0) {
        fileWidth = pairWidth;
        fileHeight = pairHeight;
    } else if (pairWidth > 0 && (pairWidth != fileWidth || pairHeight != fileHeight)) {
        *error = "'image_size' [" + std::to_string(pairWidth) + ", " + std::to_string(pairHeight) +
                 "] differs from 'image_width' and 'image_height'";
        return false;
    }
    if (fileWidth < 0 || fileHeight < 0) {
        *error = std::string("'") + (fileWidth < 0 ? "image_width" : "image_height") + "' is not a positive whole number";
        return false;
    }
    if ((fileWidth == 0) != (fileHeight == 0)) {
        *error = std::string("the file has '") + (fileWidth == 0 ? "image_height" : "image_width") + "' but no '" +
                 (fileWidth == 0 ? "image_width" : "image_height") + "'";
        return false;
    }
    const bool given = options.imageWidth > 0 && options.imageHeight > 0;
    if (fileWidth == 0 && !given) {
        *error = "the file has no image_width and image_height (nor image_size): give the calibration image size "
                 "with --image-size WxH";
        return false;
    }
    if (fileWidth > 0 && given && (fileWidth != options.imageWidth || fileHeight != options.imageHeight)) {
        *error = "the file's image size " + std::to_string(fileWidth) + "x" + std::to_string(fileHeight) +
                 " differs from --image-size " + std::to_string(options.imageWidth) + "x" +
                 std::to_string(options.imageHeight);
        return false;
    }
    *width = fileWidth > 0 ? fileWidth : options.imageWidth;
    *height = fileHeight > 0 ? fileHeight : options.imageHeight;
    return true;
}

bool ReadStorage(const Storages& storage, const OpenCvOptions& options, SourceRig* rig, std::string* error) {
    const char* keys[2][2] = {{PresentKey(storage, "K1", "M1"), "D1"}, {PresentKey(storage, "K2", "M2"), "D2"}};
    int width = 0, height = 0;
    if (!ReadImageSize(storage, options, &width, &height, error)) return false;
    for (int eye = 0; eye < 2; ++eye) {
        SourceCamera& camera = rig->cameras[eye];
        if (!ReadCameraMatrix(storage, keys[eye][0], &camera, error)) return false;
        if (!ReadDistortion(storage, keys[eye][1], &camera, error)) return false;
        camera.width = width;
        camera.height = height;
        if (!ValidateCamera(camera, std::string(keys[eye][0]) + ", " + keys[eye][1], error)) return false;
    }

    const cv::FileNode rotationNode = storage["R"];
    cv::Mat r, t;
    if (rotationNode.empty()) {
        *error = "no 'R' in the file";
        return false;
    }
    const cv::Mat probe = MatrixOf(rotationNode);
    if (probe.total() == 3 && probe.channels() == 1) {
        // A rotation vector (cv::Rodrigues form): axis times angle in radians.
        if (!ReadMatrix(storage, "R", 3, &r, error)) return false;
        const Eigen::Vector3d w(r.ptr<double>()[0], r.ptr<double>()[1], r.ptr<double>()[2]);
        rig->rotation = w.norm() > 0.0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix()
                                       : Eigen::Matrix3d::Identity();
    } else {
        if (!ReadMatrix(storage, "R", 9, &r, error)) {
            *error += " (a 3 x 3 rotation matrix or a rotation vector of 3)";
            return false;
        }
        for (int i = 0; i < 9; ++i) rig->rotation(i / 3, i % 3) = r.ptr<double>()[i];
    }
    if (!ReadMatrix(storage, "T", 3, &t, error)) return false;
    rig->translation = Eigen::Vector3d(t.ptr<double>()[0], t.ptr<double>()[1], t.ptr<double>()[2]) *
                       options.metresPerUnit;
    return ValidateExtrinsics(&rig->rotation, rig->translation, "R, T", error);
}

// FileStorage's parse error, "...in function '(LINE): REASON'", as "line LINE: REASON"; its other
// exceptions carry nothing a user could act on.
std::string ParseError(const cv::Exception& exception, int addedLines) {
    std::smatch match;
    const std::string text = exception.msg;
    static const std::regex kLine("'\\((\\d+)\\): ([^']*)'");
    if (exception.code == cv::Error::StsParseError && std::regex_search(text, match, kLine)) {
        const long line = std::max(1L, std::stol(match[1].str()) - addedLines);
        return "line " + std::to_string(line) + ": " + match[2].str();
    }
    return "its content is not an OpenCV FileStorage document";
}

}  // namespace

bool ReadOpenCvCalibration(const std::vector<std::string>& paths, const OpenCvOptions& options, SourceRig* rig,
                           std::string* error) {
    Storages storages;
    for (const std::string& path : paths) {
        // With one file the caller names it; with several, the message says which.
        const std::string which = paths.size() > 1 ? path + ": " : "";
        std::string text;
        if (!ReadSourceText(path, &text, error)) {
            *error = which + *error;
            return false;
        }
        if (LooksLikeKalibr(text)) {
            *error = which + "this looks like a Kalibr camchain: use --from kalibr";
            return false;
        }
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        int addedLines = 0;
        if (text[first] != '<' && text[first] != '{' && text.compare(first, 5, "%YAML") != 0) {
            text.insert(0, "%YAML:1.0\n");
            addedLines = 1;
        }
        try {
            storages.files.push_back(
                std::make_unique<cv::FileStorage>(text, cv::FileStorage::READ | cv::FileStorage::MEMORY));
        } catch (const cv::Exception& exception) {
            *error = which + "not a readable OpenCV FileStorage file (YAML, XML or JSON): " +
                     ParseError(exception, addedLines);
            return false;
        }
        if (!storages.files.back()->isOpened()) {
            *error = which + "not a readable OpenCV FileStorage file (YAML, XML or JSON)";
            return false;
        }
    }
    try {
        if (!ReadStorage(storages, options, rig, error)) return false;
    } catch (const cv::Exception&) {
        *error = "a value cannot be read as OpenCV FileStorage writes it (a number, or a matrix of numbers)";
        return false;
    }
    const char* keys[2] = {storages["K1"].empty() && !storages["M1"].empty() ? "M1" : "K1",
                           storages["K2"].empty() && !storages["M2"].empty() ? "M2" : "K2"};
    rig->names[0] = std::string(keys[0]) + ", D1";
    rig->names[1] = std::string(keys[1]) + ", D2";
    rig->all = {rig->names[0], rig->names[1]};
    return true;
}

}  // namespace nuvrel::import
