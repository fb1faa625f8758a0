// nuvrel dewarp on photos: one side-by-side fisheye photo into one VR180 photo, or many (named one
// by one, a directory of them, or a glob the tool expands) into a directory, with a line per photo.
//
// Everything that can be refused is refused before the first photo is written: the options, the
// calibration, names that would collide, existing outputs without -y, an output that is its own
// input. A photo that cannot be read or dewarped is reported and the others go on; the status is
// then 1. SIGINT stops after the photo in hand (status 130).
#ifndef NUVREL_TOOL_PHOTO_JOB_H
#define NUVREL_TOOL_PHOTO_JOB_H

#include <string>
#include <vector>

#include "arguments.h"

namespace nuvrel::tool {

// A name the tool reads as a photo: .jpg .jpeg .jpe .jfif (JPEG) .png .webp .bmp .tif .tiff, in
// any case.
bool IsPhotoName(const std::string& name);

// Whether dewarp's arguments are a photo job: a photo name, a directory or a glob first, or a
// photo output (.jpg, .png ...) from an input that is no video and no raw stream.
bool IsPhotoJob(const Arguments& arguments);

// Runs dewarp's photo job from its scanned arguments; returns the exit status.
int RunPhotoJob(const Arguments& arguments);

}  // namespace nuvrel::tool

#endif
