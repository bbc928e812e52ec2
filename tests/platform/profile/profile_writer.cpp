// One write through the profile service, in a process of its own, for the tests that kill or race
// writers:  profile_writer FILE SECTION KEY VALUE   (exit 0 written, 1 refused, 2 wrong usage)
#include "platform/profile/profile.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: profile_writer FILE SECTION KEY VALUE\n");
        return 2;
    }
    platform::profile::Service service;
    const auto result = service.writeString(argv[2], argv[3], argv[4], argv[1]);
    if (!result)
        std::fprintf(stderr, "profile_writer: %s\n", result.reason.c_str());
    return result ? 0 : 1;
}
