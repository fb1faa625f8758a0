// Each frame's plan for a stabilised job: the engine's plan of the job's options with the frame's
// own turn (the stabilisation's, then --rotate), built ahead of the frames on threads of their own.
//
// The frames' times are known before the job starts (the stabilisation plan scanned them), so two
// planner threads build their plans in order, up to kAhead frames ahead of the frame being
// dewarped, while that frame is dewarped and the ones before it are encoded: a plan takes longer
// to build than a frame to dewarp, so one planner would hold the job back. A frame asks for its
// plan by its time on the file's time line: the planned frames before it that never came (damaged
// packets) are passed over, and a frame at a time that was not planned, or planned and taken
// already, gets its plan built there and then.
#ifndef NUVREL_TOOL_TURNED_PLANS_H
#define NUVREL_TOOL_TURNED_PLANS_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "stabilisation_job.h"
#include "stereo/stereo_dewarper.h"

namespace nuvrel::tool {

class TurnedPlans {
public:
    // `options` are the job's (its --rotate turns every frame's view after the stabilisation's);
    // `plan` the stabilisation's. Both must outlive this.
    TurnedPlans(const stereo::RigCalibration& rig, int frameWidth, int frameHeight,
                const stereo::DewarpOptions& options, const StabilisationPlan& plan);
    ~TurnedPlans();
    TurnedPlans(const TurnedPlans&) = delete;
    TurnedPlans& operator=(const TurnedPlans&) = delete;

    // The plan of the frame shown at `fileSeconds`; nullptr with *error when it cannot be built.
    std::shared_ptr<const engine::Plan> For(double fileSeconds, std::string* error);

    // The settings of a frame at `fileSeconds`.
    engine::PlanSettings SettingsAt(double fileSeconds) const;

private:
    struct Built {
        bool ready = false;
        std::shared_ptr<const engine::Plan> plan;
        std::string error;
    };
    static constexpr std::size_t kAhead = 4;
    static constexpr int kPlanners = 2;

    void Plan();

    const stereo::RigCalibration& rig_;
    int frameWidth_;
    int frameHeight_;
    stereo::DewarpOptions options_;
    const StabilisationPlan& plan_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Built> built_;  // per planned frame
    std::size_t next_ = 0;      // the next frame a planner takes
    std::size_t wanted_ = 0;    // the first frame not yet taken by the job
    bool stopping_ = false;
    std::vector<std::thread> planners_;
};

}  // namespace nuvrel::tool

#endif
