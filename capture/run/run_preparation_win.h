#pragma once
// All that can be found wrong with a run before the camera is opened: the plan, the names and
// the output folder, and whether it has room for a frame at all.
#include <ostream>
#include <string>
#include <vector>

#include "capture/plan/capture_plan.h"
#include "capture/plan/frame_names.h"
#include "capture/run/camera_steps.h"
#include "capture/run/capture_session.h"
#include "capture/run/run_schedule.h"

namespace orvantelle {

struct PreparedRun {
    std::vector<PlanStep> steps;
    std::vector<NamePattern> patterns;   // per step: numbered when it names several frames
    int32_t cycles = 1;
    std::vector<ScheduledFrame> frames;
    std::vector<std::string> folderFiles;   // the folder's files before the run
};

// Done with `run` filled, or the status of what is wrong, said on `err`; notes on `report`.
CaptureStatus prepareRun(const CaptureOptions& options, std::ostream& report, std::ostream& err, PreparedRun& run);

// What the name of a frame of this step says, started at `start`.
FrameNameValues nameValues(const StepSettings& step, const LocalTime& start);

// The first names the run's frames will have, as if all began now.
std::vector<FrameNamer::Named> predictedNames(const PreparedRun& run, bool continueNumbers);

// Once the camera tells the frames' sizes, before the first exposure: a folder without room for
// the first frame's FITS image is refused (that frame would be exposed and lost); less room
// than the whole run may need is a warning, as the estimate is rough and frames are kept until
// the disk is full.
CaptureStatus checkRoomForTheFrames(const CaptureOptions& options, const PreparedRun& run,
                                    const std::vector<CameraStep>& steps, std::ostream& err);
}   // namespace orvantelle
