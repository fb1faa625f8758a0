// The dewarp job's pipeline: read, dewarp and write on three threads, joined by small queues.
//
// The reader thread takes frames from the source, the dewarp thread turns each into the two eyes
// (the library's frame call, and the outside mask), and the calling thread hands them to the sink,
// which for a video is the encoder. A few frame slots circulate between the stages, so memory is
// bounded and a slow stage holds the others back instead of piling frames up; while the encoder
// works on one frame the next ones are being decoded and dewarped.
//
// How a job ends:
//   complete      the source ended; the sink is finished.
//   input ended   the source was damaged or failed to read, or a frame could not be dewarped: the
//                 frames before it are written and the sink finished; the job has failed.
//   interrupted   the stop flag was raised (SIGINT): reading stops, the frames read are written
//                 and the sink finished, so that the output is whole.
//   output failed the sink refused a frame or could not finish: the job stops at once.
#ifndef NUVREL_TOOL_FRAME_PIPELINE_H
#define NUVREL_TOOL_FRAME_PIPELINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "frame_sink.h"
#include "frame_source.h"
#include "progress.h"

namespace nuvrel::tool {

// Dewarps one input frame, shown at `time`, into the two eyes' packed NV21 images; false with
// *error.
using DewarpFunction = std::function<bool(const std::uint8_t* frame, const FrameTime& time, std::uint8_t* left,
                                          std::uint8_t* right, std::string* error)>;

struct PipelineOptions {
    long long frameLimit = 0;                  // stop after this many frames; 0 for all
    const std::atomic<bool>* stop = nullptr;   // raised to end the job early but whole
    ProgressLine* progress = nullptr;          // updated after every frame written, or none
};

enum class PipelineEnding { kComplete, kInputEnded, kInterrupted, kOutputFailed };

struct PipelineResult {
    PipelineEnding ending = PipelineEnding::kComplete;
    long long frames = 0;  // frames written
    std::string error;     // for kInputEnded and kOutputFailed
};

PipelineResult RunPipeline(FrameSource& source, const DewarpFunction& dewarp, FrameSink& sink,
                           const PipelineOptions& options);

}  // namespace nuvrel::tool

#endif
