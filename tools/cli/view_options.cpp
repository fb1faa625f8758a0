// The view options of dewarp and check; see view_options.h.
#include "view_options.h"

#include <cstdio>

namespace nuvrel::tool {

bool ReadViewOptions(const Arguments& arguments, stereo::DewarpOptions* options, std::string* error) {
    // Assigned either way, so an absent flag clears the setting, whereas rotation and eye size
    // keep their current values when their options are absent.
    options->swapEyes = arguments.Has(kSwapEyesOption.name);
    if (arguments.Has(kRotateOption.name)) {
        const std::string& text = arguments.Value(kRotateOption.name);
        if (!stereo::ParseViewRotation(text, &options->rotation)) {
            *error = "--rotate '" + text + "' is not YAW,PITCH,ROLL in degrees, each from -360 to 360 (e.g. 0,-4.5,2)";
            return false;
        }
    }
    if (arguments.Has(kEyeSizeOption.name)) {
        const std::string& text = arguments.Value(kEyeSizeOption.name);
        int width = 0;
        int height = 0;
        // ParseSize runs first, so the range tests see parsed numbers. 1920x1920 passes, 1920x1081
        // fails on the odd height, and 0x0 fails the minimum although both sides are even.
        if (!ParseSize(text, &width, &height) || width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) {
            *error = "--eye-size '" + text + "' is not WxH with both sides even and at least 2 (e.g. 1920x1920)";
            return false;
        }
        // Reached only after all checks, so a rejected size leaves the previous eyeSize untouched.
        options->eyeSize = stereo::EyeSize{width, height};
    }
    return true;
}

bool ReadSamplingOptions(const Arguments& arguments, const Sampling& defaults, stereo::DewarpOptions* options,
                         std::string* error) {
    // Must come before the overrides, which each replace a single field. With sited and Lanczos
    // defaults, --interp bilinear alone gives sited and bilinear, and the remaining defaults
    // survive.
    options->sampling = defaults;
    if (arguments.Has(kChromaOption.name)) {
        const std::string& text = arguments.Value(kChromaOption.name);
        if (!ParseChromaSampling(text.c_str(), &options->sampling.chroma)) {
            *error = "--chroma '" + text + "' is neither exact nor sited";
            return false;
        }
    }
    if (arguments.Has(kInterpOption.name)) {
        const std::string& text = arguments.Value(kInterpOption.name);
        if (!ParseInterpolation(text.c_str(), &options->sampling.interpolation)) {
            *error = "--interp '" + text + "' is none of bilinear, bicubic, lanczos";
            return false;
        }
    }
    return true;
}

std::string RotationText(const stereo::ViewRotation& rotation) {
    char text[96];
    // %g drops trailing zeros, so -4.50 prints as -4.5. The fixed words take 27 characters and
    // each number at most 13, so 66 plus the terminator fit in the buffer.
    std::snprintf(text, sizeof text, "yaw %g, pitch %g, roll %g degrees", rotation.yaw, rotation.pitch, rotation.roll);
    return text;
}

}  // namespace nuvrel::tool
