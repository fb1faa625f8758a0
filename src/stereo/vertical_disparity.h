// The vertical disparity between the two eyes' views: how many output rows apart the left and the
// right view show one point of the scene, from the eyes' positions in the calibration. The views
// take out each eye's orientation, so only the positions part them; a turn of both views (the
// view rotation) changes where the eyes lie as the views see them.
//
// `nuvrel check --size` prints the table, and the Python module's check() returns it.
#ifndef NUVREL_STEREO_VERTICAL_DISPARITY_H
#define NUVREL_STEREO_VERTICAL_DISPARITY_H

#include <vector>

#include "calibration/calibration_reader.h"
#include "stereo/view_rotation.h"

namespace nuvrel::stereo {

// The vertical disparity at a point `distance` metres from the rig, seen `across` degrees right of
// the view's centre and `down` degrees below it: the left view's row minus the right view's row,
// in rows of a view `height` rows high.
double VerticalDisparity(const double* leftPosition, const double* rightPosition, double across, double down,
                         double distance, int height);

// The disparity at the view's centre, 60 degrees left and right, 45 up and down, and the four
// corners between, for points 1 m and 3 m away, with the view turned by `rotation`.
struct DisparitySpot {
    const char* name;  // "centre", "60 left", ..., "60 right, 45 down"
    double across;     // degrees right of the view's centre
    double down;       // degrees below it
    double atOneMetre;
    double atThreeMetres;
};
std::vector<DisparitySpot> DisparityTable(const CalibrationValues& values, const ViewRotation& rotation, int height);

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_VERTICAL_DISPARITY_H
