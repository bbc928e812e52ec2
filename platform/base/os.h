#pragma once

#include "result.h"

#include <cstddef>
#include <string>
#include <string_view>

// What the base layer needs from the operating system; linux/os.cpp or windows/os.cpp, chosen
// when the program is linked.
namespace platform::os {

// First thing in main: the standard descriptors 0, 1 and 2 are open (to the null device where a
// caller closed one), so no file, pipe or socket the program opens takes their place and gets its
// messages; and a write to a pipe whose reader has gone fails instead of ending the program.
void prepareProcess();

// Writes all of `text` to standard error at once, unbuffered, and to the log file where one is
// kept.
void writeStderr(std::string_view text);

// Whether standard error is the systemd journal's stream (JOURNAL_STREAM names its device and
// inode), which reads a "<N>" priority at the start of each line. Never on Windows.
bool stderrIsJournal();

// Keeps what the program says on standard error in a log file too, where the system has no
// journal for a program's standard error: on Windows `name` in %LOCALAPPDATA%\Tillora (made
// where missing), the one before kept as `name`.old once it passes 1 MiB. Nothing on Linux: the
// journal takes standard error. Called once, first thing.
void keepLogFile(const std::string& name);

// Where nobody reads the program's standard output (or, with `error`, its standard error) - on
// Windows a program started from a shortcut or at logon has neither - shows `text` in a message
// box titled `title` (an error's icon with `error`) and returns once it is closed; true then.
// Elsewhere, and always on Linux (the journal or a terminal takes it), does nothing: false.
bool showWhereStreamsAreUnread(const std::string& title, const std::string& text, bool error);

// The outputs a speaker setting may name on this system, as texts for people list them.
const char* speakerOutputs();

// Where the manuals are, for the end of a help text.
const char* manualsPointer();

// The running program's short name ("tillora-ctl").
const char* programName();

// The user's home directory ("" when there is none).
std::string homeDirectory();

// The name of the account the program runs as (its number where it has no name).
std::string accountName();

// The last failed system call's error, as the system words it.
std::string lastErrorText();

// Whether a path names its file from the root (on Windows: from a drive or a share).
bool isAbsolutePath(const std::string& path);

// A small text file's content. A missing file is no error (`exists` false); a FIFO, device or
// directory in its place is refused without waiting on it, as is a file larger than `maxSize`.
Result readSmallFile(const std::string& path, std::size_t maxSize, std::string& text, bool& exists);

// Where the terminal's and the user's settings files live by default.
std::string systemConfigFile();
std::string userConfigFile();

} // namespace platform::os
