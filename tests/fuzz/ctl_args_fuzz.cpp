// tillora-ctl's command line, as a script may pass it: any words either are refused with status 2
// and a reason, answered (help, version), or make an invocation whose options go with its
// command. Those that wait for no driver are also carried out, on a profile directory of the
// fuzzer's own, and only with bare file names: no write leaves it.
#include "fuzz_check.h"
#include "settings/command_line.h"
#include "settings/control_tool.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using fuzzing::check;

namespace {

// The profile directory of the fuzzer's own, emptied for each input.
void scratchDirectory() {
    static const std::string made = [] {
        char dir[] = "/tmp/tillora-fuzz-XXXXXX";
        check(::mkdtemp(dir) != nullptr);
        const std::string d = dir;
        ::setenv("TILLORA_PROFILE_DIR", d.c_str(), 1);
        ::setenv("TILLORA_SYSTEM_CONFIG", (d + "/none.conf").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (d + "/none").c_str(), 1);
        ::unsetenv("TILLORA_SPEAKER");
        return d;
    }();
    for (const auto& entry : std::filesystem::directory_iterator(made))
        std::filesystem::remove_all(entry.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratchDirectory();
    FuzzedDataProvider in(data, size);
    std::vector<std::string> args;
    while (in.remaining_bytes() > 0 && args.size() < 8)
        args.push_back(in.ConsumeRandomLengthString(64));

    settings::Invocation call;
    std::ostringstream out, err;
    if (const auto answered = settings::parseArguments(args, call, out, err)) {
        check(*answered == 0 ? !out.str().empty() : *answered == 2 && !err.str().empty());
        return 0;
    }
    check(!call.words.empty());
    check(!call.wait || settings::Requests.contains(call.words[0]));
    check(!call.raw || call.words[0] == "set");
    if (call.wait || call.file.find('/') != std::string::npos || call.file == "." ||
        call.file == "..")
        return 0;
    const int status = settings::runControlTool(args, out, err);
    check(status >= 0 && status <= 5);
    check(status == 0 || !err.str().empty() || !out.str().empty()); // every failure is said
    return 0;
}
