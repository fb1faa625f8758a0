// CAMM (camera motion metadata) packets, as an MP4 or MOV track holds them: one sample per packet,
// little-endian, a 16-bit reserved field and a 16-bit type, then the type's payload.
//
// Read here: 0 orientation (angle-axis, radians), 1 exposure (pixel exposure and rolling shutter
// skew, nanoseconds), 2 gyro (radians per second), 3 acceleration (metres per second squared).
// Position, GPS and magnetic field packets (4 to 7) are passed over; a packet of a type beyond
// those is passed over too and counted in a note. A packet shorter than its type's payload, or
// one with a value that is not finite, cannot be read.
#ifndef NUVREL_MOTION_CAMM_H
#define NUVREL_MOTION_CAMM_H

#include <cstddef>
#include <cstdint>

#include "motion/motion_data.h"

namespace nuvrel::motion {

// Bytes of a packet of this type, header included; 0 for a type the format does not define.
std::size_t CammPacketBytes(int type);

// Adds one packet, at `time` seconds on the file's time line, packet number `packet` (1-based).
// False with *problem when it cannot be read. Unknown types are counted in *unknownTypes.
bool AddCammPacket(const std::uint8_t* bytes, std::size_t size, double time, int packet, MotionData* data,
                   MotionProblem* problem, int* unknownTypes);

// Finishes a track read packet by packet: marks it as CAMM on the file's time line and notes
// the unknown packets.
void FinishCammTrack(int unknownTypes, MotionData* data);

}  // namespace nuvrel::motion

#endif
