// Fuzz target: the calibration parser on arbitrary bytes as a file.
//
// The bytes are written to a file of this process's own and read back through both faces of the
// parser: CalibrationResultParser (Parse, ParseCameras, ParseImu) and the explanation that
// the command-line tool's `check` uses. Besides running clean under the sanitizers, the two must
// agree on every file: the same verdict, and the same values stored in outputs that started out
// alike (a rejected file leaves partial values, and those must match too). The explanation must
// be consistent with its verdict: a reason exactly when the file is rejected, and a named line
// that exists in the file, quoted as it stands there. The warnings about an accepted file name
// lines the same way, and a rejected file draws none.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings.h"
#include "nuvrel.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "calibration_parser_fuzzer: %s\n", what);
    std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* directory = std::getenv("TMPDIR");
        return std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") +
               "/nuvrel-calibration-fuzz-" + std::to_string(::getpid()) + ".txt";
    }();
    return path;
}

void WriteScratch(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) Fail("cannot write the scratch file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) Fail("short write to the scratch file");
    std::fclose(file);
}

// Outputs that start from the same recognisable bytes for both parsers.
struct Outputs {
    int size[2];
    double left[nuvrel::kCameraValueCount];
    double right[nuvrel::kCameraValueCount];
    double imuOrientation[nuvrel::kImuOrientationCount];
    double imuTimeOffset;

    Outputs() { std::memset(this, 0xC3, sizeof *this); }
    bool SameBytes(const Outputs& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

// Line `number` (1-based) of the file, as the reader splits lines: at each line feed, nothing else
// removed.
bool LineOf(const std::uint8_t* data, std::size_t size, int number, std::string* line) {
    std::size_t start = 0;
    for (int n = 1; start < size; ++n) {  // no line starts at the very end of the file
        const void* feed = std::memchr(data + start, '\n', size - start);
        const std::size_t end = feed != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - data)
                                                : size;
        if (n == number) {
            line->assign(reinterpret_cast<const char*>(data) + start, end - start);
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteScratch(data, size);
    const char* path = ScratchPath().c_str();

    Outputs parsed;
    const int result = CalibrationResultParser::Parse(path, parsed.size, parsed.left, parsed.right,
                                                      parsed.imuOrientation, &parsed.imuTimeOffset);
    Outputs explained;
    const nuvrel::CalibrationTargets targets{explained.size, explained.left, explained.right,
                                             explained.imuOrientation, &explained.imuTimeOffset};
    const nuvrel::CalibrationVerdict verdict = nuvrel::ExplainCalibration(path, targets);

    if (result != 0 && result != 1) Fail("Parse returned neither 0 nor 1");
    if (verdict.accepted != (result == 1)) Fail("the explaining reader and Parse disagree");
    if (!parsed.SameBytes(explained)) Fail("the explaining reader and Parse stored different values");

    Outputs cameras;
    if (CalibrationResultParser::ParseCameras(path, cameras.size, cameras.left, cameras.right) != result) {
        Fail("ParseCameras and Parse disagree");
    }
    Outputs imu;
    if (CalibrationResultParser::ParseImu(path, imu.imuOrientation, &imu.imuTimeOffset) != result) {
        Fail("ParseImu and Parse disagree");
    }

    if (verdict.accepted != verdict.reason.empty()) Fail("a reason without a rejection, or a rejection without one");
    if (verdict.line < 0) Fail("a negative line number");
    if (verdict.line == 0 && !verdict.lineText.empty()) Fail("line text without a line");
    if (verdict.line > 0) {
        std::string line;
        if (!LineOf(data, size, verdict.line, &line)) Fail("the named line is not in the file");
        if (line != verdict.lineText) Fail("the named line is misquoted");
    }
    std::string message = nuvrel::FormatVerdict(verdict);
    if (message.empty()) Fail("an empty verdict message");

    nuvrel::CalibrationValues values;
    const nuvrel::CalibrationReading reading = nuvrel::ReadCalibration(path, values);
    const std::vector<nuvrel::CalibrationWarning> warnings = nuvrel::WarnAbout(reading, values, path);
    if (result == 0 && !warnings.empty()) Fail("warnings about a rejected file");
    for (const nuvrel::CalibrationWarning& warning : warnings) {
        if (warning.message.empty()) Fail("an empty warning");
        if (warning.line < 0) Fail("a warning at a negative line number");
        if (warning.line == 0 && !warning.lineText.empty()) Fail("warning line text without a line");
        if (warning.line > 0) {
            std::string line;
            if (!LineOf(data, size, warning.line, &line)) Fail("the warned line is not in the file");
            if (line != warning.lineText) Fail("the warned line is misquoted");
        }
    }

    if (result == 1) {
        // An accepted file gives nuvrel_read_param usable records for any eye size.
        CameraModel leftModel;
        CameraDistort leftDistort;
        CameraModel rightModel;
        CameraDistort rightDistort;
        if (nuvrel_read_param(path, leftModel, leftDistort, rightModel, rightDistort, 64, 32) != 0) {
            Fail("nuvrel_read_param refused a file that Parse accepted");
        }
    }
    // The scratch file lives for one input only, so a run leaves nothing behind in the temporary
    // directory (a failing input stays, saved by the fuzzer as its artifact).
    std::remove(path);
    return 0;
}
