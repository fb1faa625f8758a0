// Motion logs beside a video: Gyroflow's GCSV and a plain CSV.
//
// GCSV: a first line "GYROFLOW IMU LOG" (or "CAMERA IMU LOG"), `key,value` header lines, a column
// header (t, gx, gy, gz, optionally ax, ay, az and others, which are skipped), then one sample per
// line. Time is t * tscale seconds, angular velocity g * gscale radians per second, acceleration
// a * ascale in g (converted here to metres per second squared); a scale left out is 1. The
// `orientation` key remaps the logger's axes; only the identity "XYZ" is taken, since the
// calibration's [IMU] orientation says how the unit sits without ambiguity.
//
// CSV: a header line t,gx,gy,gz (optionally ,ax,ay,az), then samples in seconds, radians per
// second and metres per second squared.
//
// Both: line feeds or CR LF; blank lines are skipped; every value must be a finite number. The
// readers check each line by itself; what needs the whole data (times in order, gaps, reach over
// the video) is motion_check.h's.
#ifndef NUVREL_MOTION_MOTION_LOG_H
#define NUVREL_MOTION_MOTION_LOG_H

#include <istream>
#include <string>

#include "motion/motion_data.h"

namespace nuvrel::motion {

inline constexpr double kStandardGravity = 9.80665;  // metres per second squared in one g

// Reads a GCSV or CSV log (told apart by its first line) into *data, with data->name already set.
// False with *problem for a line that cannot be read.
bool ParseMotionLog(std::istream& in, MotionData* data, MotionProblem* problem);

// The same from a file; data->name becomes the path.
bool ReadMotionLog(const std::string& path, MotionData* data, MotionProblem* problem);

}  // namespace nuvrel::motion

#endif
