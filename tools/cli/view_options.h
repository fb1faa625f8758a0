// The view options that nuvrel dewarp and nuvrel check share: --swap-eyes (the left half of a frame
// holds the right eye's image), --rotate YAW,PITCH,ROLL (degrees) and --eye-size WxH (each output
// eye's size; the view stays 180 x 180 degrees), read into the stereo layer's options. Their meaning is the layer's (stereo_dewarper.h, view_rotation.h).
#ifndef NUVREL_TOOL_VIEW_OPTIONS_H
#define NUVREL_TOOL_VIEW_OPTIONS_H

#include <string>

#include "arguments.h"
#include "stereo/stereo_dewarper.h"

namespace nuvrel::tool {

// The option table's entries for the two options.
inline const OptionSpec kSwapEyesOption{"swap-eyes", false};
inline const OptionSpec kRotateOption{"rotate", true};
inline const OptionSpec kEyeSizeOption{"eye-size", true};
// --chroma exact|sited and --interp bilinear|bicubic|lanczos, dewarp's sampling options.
inline const OptionSpec kChromaOption{"chroma", true};
inline const OptionSpec kInterpOption{"interp", true};

// Reads the three options into *options (the others stay). False with a usage error in *error.
bool ReadViewOptions(const Arguments& arguments, stereo::DewarpOptions* options, std::string* error);

// Reads --chroma and --interp into options->sampling over `defaults` (the medium's: sited and
// bilinear for video and raw frames, sited and Lanczos for photos, with their sitings). False with
// a usage error in *error.
bool ReadSamplingOptions(const Arguments& arguments, const Sampling& defaults, stereo::DewarpOptions* options,
                         std::string* error);

// "yaw 20, pitch 0, roll -5 degrees", for messages and reports.
std::string RotationText(const stereo::ViewRotation& rotation);

}  // namespace nuvrel::tool

#endif
