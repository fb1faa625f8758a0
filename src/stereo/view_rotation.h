// The view's turn for the stereo layer: the engine's (engine/view_rotation.h), under the layer's
// names.
#ifndef NUVREL_STEREO_VIEW_ROTATION_H
#define NUVREL_STEREO_VIEW_ROTATION_H

#include "engine/view_rotation.h"

namespace nuvrel::stereo {

using engine::ParseViewRotation;
using engine::TurnOrientation;
using engine::ViewRotation;
using engine::ViewRotationMatrix;
using engine::ViewRotationProblem;

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_VIEW_ROTATION_H
