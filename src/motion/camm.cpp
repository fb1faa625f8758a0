// CAMM packets; see camm.h.
#include "motion/camm.h"

#include <cmath>
#include <cstring>

namespace nuvrel::motion {
namespace {

// Turns the bytes of one CAMM packet into a sample of a MotionData. AddCammPacket reads the type
// from the header, asks CammPacketBytes how long such a packet must be, and appends to the
// exposure, orientation, gyro or acceleration list once the values have passed. Numbers are put
// together byte by byte, so the host's byte order and the buffer's alignment do not matter. The
// caller carries the count of unknown types from packet to packet and hands it to FinishCammTrack
// after the last one.
constexpr std::size_t kHeaderBytes = 4;

std::uint32_t Little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Copies the bits instead of converting the integer's value: bytes 00 00 80 3F make 0x3F800000,
// which is 1.0f.
float LittleFloat(const std::uint8_t* bytes) {
    const std::uint32_t bits = Little32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::size_t CammPacketBytes(int type) {
    // Payloads: 0, 2, 3, 4, 7 three floats; 1 two int32; 5 three doubles; 6 a double, an int32, two
    // doubles and seven floats.
    static const std::size_t kPayload[] = {12, 8, 12, 12, 12, 24, 8 + 4 + 16 + 28, 12};
    // The range test comes before the index, so no type reads outside the table. Type 6 gives 4 +
    // 56 = 60 bytes.
    return type >= 0 && type < 8 ? kHeaderBytes + kPayload[type] : 0;
}

bool AddCammPacket(const std::uint8_t* bytes, std::size_t size, double time, int packet, MotionData* data,
                   MotionProblem* problem, int* unknownTypes) {
    // Set before the first check, so each refusal below names this packet. A packet has no text to
    // quote, hence the cleared lineText.
    problem->line = packet;
    problem->lineText.clear();
    if (size < kHeaderBytes) {
        problem->reason = std::to_string(size) + " bytes, too short for a CAMM packet's header";
        return false;
    }
    // Two unsigned bytes, so the type is 0 to 65535 and never negative: bytes 02 00 give 2.
    const int type = bytes[2] | bytes[3] << 8;
    const std::size_t wanted = CammPacketBytes(type);
    if (wanted == 0) {
        ++*unknownTypes;
        return true;
    }
    // Only a short packet is refused. Bytes beyond the payload are left unread.
    if (size < wanted) {
        problem->reason = "a packet of type " + std::to_string(type) + " with " + std::to_string(size) +
                          " bytes, where it needs " + std::to_string(wanted);
        return false;
    }
    const std::uint8_t* payload = bytes + kHeaderBytes;
    if (type == 1) {
        ExposureSample sample;
        sample.time = time;
        // Read as signed, so that a negative time shows up as one and is refused below; 8000000 ns
        // becomes 0.008 s.
        sample.exposure = static_cast<std::int32_t>(Little32(payload)) * 1e-9;
        sample.skew = static_cast<std::int32_t>(Little32(payload + 4)) * 1e-9;
        sample.line = packet;
        if (sample.exposure < 0.0 || sample.skew < 0.0) {
            problem->reason = "an exposure packet with a negative time";
            return false;
        }
        data->exposure.push_back(sample);
        return true;
    }
    // Comes after the length check, so a truncated packet of an unused type is still refused.
    if (type != 0 && type != 2 && type != 3) {
        return true;  // position, GPS, magnetic field: not used for the view's turn
    }
    MotionSample sample;
    sample.time = time;
    sample.line = packet;
    for (int axis = 0; axis < 3; ++axis) {
        const float value = LittleFloat(payload + 4 * axis);
        // The sample is still local here, so a bad third axis leaves no partial sample in the
        // lists.
        if (!std::isfinite(value)) {
            problem->reason = "a packet of type " + std::to_string(type) + " with a value that is not a finite number";
            return false;
        }
        sample.value(axis) = value;
    }
    (type == 0 ? data->orientation : type == 2 ? data->gyro : data->acceleration).push_back(sample);
    return true;
}

void FinishCammTrack(int unknownTypes, MotionData* data) {
    data->format = "CAMM";
    // Makes later messages say "packet N" where a log's would give a line.
    data->packets = true;
    data->fileTimeLine = true;
    if (unknownTypes > 0) {
        data->notes.push_back(std::to_string(unknownTypes) +
                              " packets of a type CAMM does not define were passed over");
    }
}

}  // namespace nuvrel::motion
