// Motion data problems in words; see motion_data.h.
#include "motion/motion_data.h"

namespace nuvrel::motion {

std::string ShowProblem(const MotionData& data, const MotionProblem& problem) {
    std::string text = data.name;
    if (problem.line > 0) {
        text += data.packets ? ", packet " + std::to_string(problem.line) : ":" + std::to_string(problem.line);
    }
    text += ": " + problem.reason + "\n";
    if (!problem.lineText.empty()) {
        text += "    " + problem.lineText + "\n";
    }
    return text;
}

}  // namespace nuvrel::motion
