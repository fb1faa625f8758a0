// Each frame's plan, built ahead; see turned_plans.h.
#include "turned_plans.h"

#include <algorithm>
#include <cmath>

namespace nuvrel::tool {
namespace {

// Planned times and asked times went through two time bases: within a microsecond they are one.
constexpr double kSameTime = 1e-6;

}  // namespace

// The rig and the stabilisation plan are held by reference, the options as a copy. built_ gets its
// full size before the threads start and is never resized, so a slot's index stays good
// throughout.
TurnedPlans::TurnedPlans(const stereo::RigCalibration& rig, int frameWidth, int frameHeight,
                         const stereo::DewarpOptions& options, const StabilisationPlan& plan)
    : rig_(rig),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      options_(options),
      plan_(plan),
      built_(plan.presentationTimes.size()) {
    for (int i = 0; i < kPlanners; ++i) {
        planners_.emplace_back([this] { Plan(); });
    }
}

TurnedPlans::~TurnedPlans() {
    {
        // Set under the mutex, so a planner cannot test the flag, miss the notification and then
        // sleep for good. A build under way is finished before its thread joins.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& planner : planners_) {
        planner.join();
    }
}

// Reads no field that mutex_ guards, so planners and For call it without the lock.
engine::PlanSettings TurnedPlans::SettingsAt(double fileSeconds) const {
    return stereo::TurnedPlanSettings(rig_, frameWidth_, frameHeight_, options_, plan_.TurnAt(fileSeconds));
}

void TurnedPlans::Plan() {
    for (;;) {
        std::size_t frame = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With wanted_ at 10, frames 10 to 13 may be taken; a planner then sleeps until For
            // moves wanted_ on.
            changed_.wait(lock, [this] { return stopping_ || next_ >= built_.size() || next_ < wanted_ + kAhead; });
            if (stopping_ || next_ >= built_.size()) {
                return;
            }
            // Jumps over frames the job has passed. The result stays inside built_: wanted_ moves
            // beyond a frame only after a planner has taken it.
            next_ = std::max(next_, wanted_);
            frame = next_++;
        }
        Built built;
        // Built without the lock, so the planners can work side by side. A failed build is marked
        // ready too, or For would wait forever.
        built.plan = engine::Plan::Build(SettingsAt(plan_.presentationTimes[frame] + plan_.videoZero), &built.error);
        built.ready = true;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (frame >= wanted_) {  // not passed over while it was built
                built_[frame] = std::move(built);
            }
        }
        changed_.notify_all();
    }
}

std::shared_ptr<const engine::Plan> TurnedPlans::For(double fileSeconds, std::string* error) {
    const std::vector<double>& planned = plan_.presentationTimes;
    const double time = fileSeconds - plan_.videoZero;
    // Searching from a microsecond early also finds a planned time slightly below the asked one.
    const std::size_t frame =
        static_cast<std::size_t>(std::lower_bound(planned.begin(), planned.end(), time - kSameTime) - planned.begin());
    if (frame < planned.size() && std::fabs(planned[frame] - time) <= kSameTime) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (frame >= wanted_) {
            // The frames before it that never came free their plans and their planners.
            for (std::size_t skipped = wanted_; skipped < frame; ++skipped) {
                built_[skipped] = Built();
            }
            // Must come before the wait: with wanted_ 2 and next_ 6 the planners sleep, and a
            // request for frame 9 would never be met.
            wanted_ = frame;
            changed_.notify_all();
            changed_.wait(lock, [this, frame] { return built_[frame].ready; });
            Built built = std::move(built_[frame]);
            // Emptying the slot and raising wanted_ makes room for one more frame ahead.
            built_[frame] = Built();
            wanted_ = frame + 1;
            changed_.notify_all();
            if (built.plan == nullptr) {
                *error = built.error;
            }
            return built.plan;
        }
    }
    // Not planned, or taken already (a second frame at one time).
    return engine::Plan::Build(SettingsAt(fileSeconds), error);
}

}  // namespace nuvrel::tool
