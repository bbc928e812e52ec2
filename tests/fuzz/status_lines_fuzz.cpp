// The status channel's lines, both ends, from any peer: a driver reading a question as it comes in
// pieces, and the control tool reading a driver's answer off a real socket and as a report.
// Neither end takes more than its bound, a line taken holds no line break (one CR before it goes
// with it), and a report read back is written again as it was.
#include "fuzz_check.h"
#include "platform/instance/linux/channel.h"
#include "settings/status_report.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace instance = platform::instance;

using fuzzing::check;

namespace {

void checkLine(const std::string& line, std::size_t limit) {
    check(line.size() < limit && line.find('\n') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    // A question, in the pieces a peer sends it in, each read at most MaxQuestion at a time.
    std::string received;
    bool ended = false;
    for (int pieces = 0; pieces < 16 && !ended && in.remaining_bytes() > 0; ++pieces) {
        received += in.ConsumeRandomLengthString(instance::MaxQuestion);
        const auto framed = instance::firstLine(received, instance::MaxQuestion);
        switch (framed.state) {
        case instance::FirstLine::Partial:
            check(received.size() < instance::MaxQuestion);
            break;
        case instance::FirstLine::Whole:
            checkLine(framed.text, instance::MaxQuestion);
            check(received.starts_with(framed.text));
            ended = true;
            break;
        case instance::FirstLine::TooLong:
            ended = true;
            break;
        }
    }

    // An answer, as a driver wrote it before hanging up.
    const std::string answer = in.ConsumeRemainingBytesAsString();
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    if (!answer.empty())
        check(::send(ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) ==
              ssize_t(answer.size()));
    ::shutdown(ends[1], SHUT_WR);
    const auto line = instance::askLine(ends[0], "status\n", std::chrono::milliseconds(100));
    ::close(ends[0]);
    ::close(ends[1]);
    const auto end = answer.find('\n');
    check(bool(line) == (end != std::string::npos && end < instance::MaxAnswer));
    if (line) {
        checkLine(*line, instance::MaxAnswer);
        check(answer.starts_with(*line));
        // What the control tool makes of it: a report of ours, which reads back as itself once
        // written again, or none.
        if (const auto report = settings::parseReport(*line)) {
            const std::string again = settings::toJson(*report);
            const auto reread = settings::parseReport(again);
            check(reread && settings::toJson(*reread) == again);
            check(again.find('\n') == std::string::npos);
        }
    }
    return 0;
}
