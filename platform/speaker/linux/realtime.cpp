/*
 * Gives the calling thread real-time scheduling for the lifetime of a RealtimeSection, and offers
 * a sleep until an absolute deadline. The first section on a RealtimeTiming asks the kernel
 * directly, then RealtimeKit over the system bus, and stores what worked in the shared Way; later
 * sections go straight to that. A failure is stored too and ends the attempts. Scheduling belongs
 * to a thread, so a section must be destroyed on the thread that made it.
 */
#include "platform/speaker/realtime.h"

#include "platform/base/diagnostics.h"
#include "platform/base/result.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {
namespace {

// Within RealtimeKit's default limits (priority 20, 200 ms of real-time CPU time).
constexpr int Priority = 10;
constexpr rlim_t RealtimeCpuLimitUs = 200'000;
// RealtimeKit answers within milliseconds; one that does not is as good as not there.
constexpr int RealtimeKitBoundMs = 250;

// RealtimeKit refuses a process without such a limit. It covers the whole process, and a lowered
// hard limit cannot be raised again without privilege; one already at or below 200,000 µs stays.
void limitRealtimeCpu() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > RealtimeCpuLimitUs)) {
        limit.rlim_cur = limit.rlim_max = RealtimeCpuLimitUs;
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
}

Result raiseDirectly() {
    sched_param param{};
    param.sched_priority = Priority;
    if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return {};
    return Result::fromErrno("sched_setscheduler");
}

// `bus`: the system bus, connected on the first call and kept (a stream that starts must not wait
// for a new connection's handshake).
Result raiseThroughRealtimeKit(sd_bus*& bus) {
    if (!bus) {
        if (const int r = sd_bus_open_system(&bus); r < 0) {
            bus = nullptr;
            return Result::failure("RealtimeKit",
                                   std::string("no system bus: ") + std::strerror(-r));
        }
        sd_bus_set_method_call_timeout(bus, std::uint64_t(RealtimeKitBoundMs) * 1000);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                           "org.freedesktop.RealtimeKit1", "MakeThreadRealtime", &error, nullptr,
                           "tu", std::uint64_t(::gettid()), std::uint32_t(Priority));
    // Copied before sd_bus_error_free releases the message; a failure that carries no message
    // falls back to the negative errno in `r`.
    const std::string reason = r >= 0 ? "" : error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    if (r >= 0)
        return {};
    return Result::failure("RealtimeKit", reason);
}

} // namespace

struct RealtimeTiming::Way {
    enum Kind { Untried, Direct, RealtimeKit, None };
    ~Way() { sd_bus_flush_close_unref(bus); }
    std::mutex mutex;
    Kind kind = Untried;
    sd_bus* bus = nullptr; // RealtimeKit's, once asked
};

RealtimeTiming::RealtimeTiming() : way_(std::make_unique<Way>()) {}
RealtimeTiming::~RealtimeTiming() = default;

RealtimeSection::RealtimeSection(RealtimeTiming& timing) {
    using Way = RealtimeTiming::Way;
    // Held through the bus call too, so threads sharing this timing take turns on the one
    // connection.
    std::lock_guard guard(timing.way_->mutex);
    Way::Kind& way = timing.way_->kind;
    if (way == Way::None)
        return;
    Result direct, kit;
    if (way == Way::Untried)
        limitRealtimeCpu();
    // A remembered way is tried alone: if Direct fails later, RealtimeKit is not asked and the way
    // becomes None.
    if ((way == Way::Untried || way == Way::Direct) && (direct = raiseDirectly())) {
        way = Way::Direct;
    } else if ((way == Way::Untried || way == Way::RealtimeKit) &&
               (kit = raiseThroughRealtimeKit(timing.way_->bus))) {
        way = Way::RealtimeKit;
    } else {
        // Only the first attempt has tried both ways, so only then are both reasons filled in.
        if (way == Way::Untried)
            say("tones are timed at normal priority (" + direct.reason + "; " + kit.reason +
                    "); a busy terminal may stretch them",
                Priority::Warning);
        way = Way::None;
        return;
    }
    raised_ = true;
}

RealtimeSection::~RealtimeSection() {
    if (!raised_)
        return;
    // The reset-on-fork flag stays set because a thread without CAP_SYS_NICE may not clear it, and
    // the call would fail.
    sched_param param{};
    ::sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
}

void RealtimeTiming::prepare() {
    const RealtimeSection probe(*this); // raises and lowers again; the way found is kept
}

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec ts{};
    ts.tv_sec = time_t(seconds.count());
    // The remainder below a second: 12.345 s gives tv_sec 12 and tv_nsec 345,000,000.
    ts.tv_nsec =
        long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // The deadline is absolute, so resuming after a signal adds no drift, and one already past
    // returns at once.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace platform
