#pragma once

// How far ahead of the sound server's reading point a sound-card stream starts, on every system.
// The lead is the latency of every tone; it absorbs the lag between a sample's moment and its
// write, and the streaming thread's wake-up jitter. It starts short; a stream in which the server
// ran dry (the machine stalled the thread, some virtual machines do for tens of milliseconds)
// doubles it for the streams that follow, and a long clean run lets it creep back.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

class AdaptiveLead {
public:
    static constexpr auto MinLead = std::chrono::milliseconds(8);
    static constexpr auto MaxLead = std::chrono::milliseconds(40);
    static constexpr int CleanStreamsToShrink = 50;

    // `floor`: the shortest lead the output's sound path holds without running dry unseen.
    explicit AdaptiveLead(unsigned rate, std::chrono::milliseconds floor = MinLead)
        : rate_(rate), floor_(floor), lead_(floor) {}

    std::size_t samples() const { return std::size_t(rate_ * lead_.count() / 1000); }
    std::chrono::milliseconds current() const { return lead_; }

    // Weighs a stream that ended; true when the lead grew.
    bool streamEnded(bool ranDry) {
        if (ranDry) {
            clean_ = 0;
            const auto before = lead_;
            lead_ = std::min(MaxLead, lead_ * 2);
            return lead_ != before;
        }
        if (++clean_ >= CleanStreamsToShrink && lead_ > floor_) {
            clean_ = 0;
            lead_ = std::max(floor_, lead_ * 3 / 4);
        }
        return false;
    }

    // Weighs the stream before, once the next one begins (a server that went away looks dry, so
    // its end is known only once the server answers again), and forgets it: what to say where it
    // ran dry (a gap the listener heard), else nothing. `cameLate`: the stream did not run dry,
    // but a change reached the server after the sample it changed had played.
    std::string learn(std::optional<bool>& lastRanDry, const std::string& output,
                      bool cameLate = false) {
        const bool ranDry = lastRanDry.value_or(false);
        const bool grew = lastRanDry && streamEnded(*lastRanDry);
        lastRanDry.reset();
        if (!ranDry)
            return {};
        return std::string("speaker: ") +
               (cameLate ? "a tone change reached the sound server late ("
                         : "the sound server ran dry (") +
               output + "); tones " + (grew ? "now start " : "already start ") +
               std::to_string(lead_.count()) + " ms after they are set";
    }

private:
    unsigned rate_;
    std::chrono::milliseconds floor_;
    std::chrono::milliseconds lead_;
    int clean_ = 0;
};

} // namespace platform
