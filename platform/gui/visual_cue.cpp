/*
 * Makes the cue a setting names; every value except "notification" gives null.
 */
#include "visual_cue.h"

namespace platform {

std::unique_ptr<VisualCue> newVisualCue(const std::string& setting) {
    return setting == "notification" ? newNotificationCue() : nullptr;
}

} // namespace platform
