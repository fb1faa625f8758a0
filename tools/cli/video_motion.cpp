// The frames' times and the CAMM track of a video; see video_motion.h.
#include "video_motion.h"

#include <algorithm>

#include "av_handles.h"
#include "motion/camm.h"
#include "video_source.h"

namespace nuvrel::tool {

// Demuxes the file once without opening a decoder. The scan is reset only after a video stream is
// found, so an earlier failure leaves it untouched, while a later one can leave it partly filled.
bool ScanVideoMotion(const std::string& path, bool readCamm, VideoMotionScan* scan, motion::MotionProblem* problem,
                     std::string* error) {
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *error = "cannot open " + path + ": " + AvErrorText(result);
        return false;
    }
    // avformat_open_input frees the context itself when it fails, so the handle takes it only
    // after success.
    InputContext input(opened);
    result = avformat_find_stream_info(input.get(), nullptr);
    if (result < 0) {
        *error = "cannot read the streams of " + path + ": " + AvErrorText(result);
        return false;
    }
    const int video = FirstVideoStream(*input);
    if (video < 0) {
        *error = path + " has no video stream";
        return false;
    }
    int camm = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* parameters = input->streams[i]->codecpar;
        // The first camm stream wins. It is looked for even without readCamm, so that hasCamm is
        // still reported.
        if (camm < 0 && parameters->codec_type == AVMEDIA_TYPE_DATA &&
            parameters->codec_tag == MKTAG('c', 'a', 'm', 'm')) {
            camm = static_cast<int>(i);
        }
    }
    // Packets of discarded streams are dropped by the demuxer, which spares the loop below audio
    // and other video.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const bool wanted = static_cast<int>(i) == video || (readCamm && static_cast<int>(i) == camm);
        input->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    scan->hasCamm = camm >= 0;
    scan->camm = motion::MotionData();
    scan->camm.name = path + " (CAMM track)";
    scan->frameTimes.clear();
    Packet packet(av_packet_alloc());
    if (!packet) {
        *error = "out of memory";
        return false;
    }
    int packets = 0;
    int unknownTypes = 0;
    const AVRational videoBase = input->streams[video]->time_base;
    for (;;) {
        result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            *error = "cannot read " + path + ": " + AvErrorText(result);
            return false;
        }
        // Some containers give no presentation time; the decoding time then stands in. A video
        // packet with neither is skipped, a CAMM packet gets 0.0.
        const std::int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == video && when != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
            scan->frameTimes.push_back(static_cast<double>(when) * av_q2d(videoBase));
        } else if (readCamm && packet->stream_index == camm) {
            // Counted before the call, so the first packet is number 1.
            ++packets;
            const double time =
                when == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(when) * av_q2d(input->streams[camm]->time_base);
            if (!motion::AddCammPacket(packet->data, static_cast<std::size_t>(packet->size), time, packets, &scan->camm,
                                       problem, &unknownTypes)) {
                // An empty error tells the caller that the reason is in problem.
                error->clear();
                return false;
            }
        }
        // av_read_frame does not release the previous packet's data, so each round must.
        av_packet_unref(packet.get());
    }
    // Packets arrive in decoding order: with B-frames, times 0, 3, 1, 2 become 0, 1, 2, 3.
    std::sort(scan->frameTimes.begin(), scan->frameTimes.end());
    // The container's start is in microseconds: 500000 gives 0.5.
    scan->fileStart = input->start_time != AV_NOPTS_VALUE ? static_cast<double>(input->start_time) / AV_TIME_BASE : 0.0;
    if (scan->frameTimes.empty()) {
        *error = path + " has no video frame";
        return false;
    }
    if (readCamm && scan->hasCamm) {
        motion::FinishCammTrack(unknownTypes, &scan->camm);
    }
    return true;
}

}  // namespace nuvrel::tool
