#pragma once

// Reading a profile file that another program may be rewriting in place without our lock (Wine
// truncates, then writes): a file caught in between is read again until it settles, and a write
// commits only where nobody changed the file since it was read.
#include "profile_fs.h"

#include <functional>
#include <string>

namespace platform::profile::fs {

// Whether content read holds what the reader looks for (the section asked for).
using WholeTest = std::function<bool(const std::string&)>;

// Reads the file's content. A writer that truncates and rewrites in place may be in the middle:
// a recently changed file that is not `whole` (lacks the entry or section asked for) is read
// again after short pauses, until it is whole, reads the same twice, or the bound has passed.
// `statFresh`: the file's status was taken just now, by the open.
Result readSettled(const Location& where, OpenFile& file, const WholeTest& whole,
                   std::string& content, bool statFresh);

// Nobody changed or replaced the file since we read it: a writer that ignores our lock (Wine's
// profile functions) may have rewritten it meanwhile, and our content is built on the old one.
bool unchanged(const Location& where, const OpenFile& file);

} // namespace platform::profile::fs
