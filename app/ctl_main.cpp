/*
 * Prepares the process, then exits with the control tool's result for the arguments after argv[0].
 */
#include "platform/base/os.h"
#include "settings/control_tool.h"

#include <iostream>

int main(int argc, char** argv) {
    platform::os::prepareProcess();
    return settings::runControlTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
