#pragma once

#include "names.h"

#include <chrono>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

// tillora-ctl's command line: what it asks for, read without touching any file, so that nothing
// a caller types reaches the profile file before it has been checked.
namespace settings {

// The request commands and the flags they set.
inline const std::map<std::string, const char*> Requests = {
    {"call", names::DoCall}, {"sale", names::DoSale}, {"error", names::DoError}};

// What the command line asks for.
struct Invocation {
    std::string file = names::FileName;
    std::vector<std::string> words; // the command and its arguments
    std::optional<std::chrono::milliseconds> wait;
    bool raw = false;
    bool json = false; // status as one JSON document
};

// Reads `args` into `call`; a status where it has answered already (help, version) or found them
// wrong, having said so on `out` or `err`. Otherwise `call` has a command, and --wait and --raw
// only where they go with it.
std::optional<int> parseArguments(const std::vector<std::string>& args, Invocation& call,
                                  std::ostream& out, std::ostream& err);

// Says `what` is wrong with the command line, and where help is: the status 2.
int usageError(std::ostream& err, const std::string& what);

} // namespace settings
