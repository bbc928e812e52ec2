// The base layer's needs on Windows: WriteFile to the standard error handle, the executable's
// name, %USERPROFILE%, and the settings files under %ProgramData% (the terminal's;
// %ALLUSERSPROFILE% on Windows XP) and %APPDATA% (the user's).
#include "platform/base/os.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::os {
namespace {

// Makes an unset variable and an empty one look the same, so callers need only test for empty().
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

constexpr LONGLONG LogLimit = 1 << 20;

// The log file, opened for appending by keepLogFile; written by whichever thread says something
// (each line is one WriteFile, which the system appends whole).
HANDLE logFile = INVALID_HANDLE_VALUE;

// Null and INVALID_HANDLE_VALUE both mean there is nowhere to write: GetStdHandle gives null where
// the process has no such handle and the other on failure. A partial write goes on with the rest;
// a failed or empty one ends the loop.
void writeAll(HANDLE to, std::string_view text) {
    while (!text.empty() && to && to != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!::WriteFile(to, text.data(), DWORD(text.size()), &written, nullptr) || !written)
            return;
        text.remove_prefix(written);
    }
}

} // namespace

// A missing standard handle is no number another handle could take, and there is no SIGPIPE.
void prepareProcess() {}

bool stderrIsJournal() {
    return false;
}

void writeStderr(std::string_view text) {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), text);
    // Holds until keepLogFile has opened the file, so text written earlier reaches standard error
    // only.
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    // The log file gets an edited copy; standard error has already had the text as it came.
    std::string line(text);
    for (std::size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2)
        if (at == 0 || line[at - 1] != '\r')
            line.insert(at++, 1, '\r'); // Notepad's line ends
    writeAll(logFile, line);
}

void keepLogFile(const std::string& name) {
    const std::string local = environment("LOCALAPPDATA");
    // A second call finds the handle set and leaves the open log as it is.
    if (local.empty() || logFile != INVALID_HANDLE_VALUE)
        return;
    const std::string directory = local + "\\Tillora";
    ::CreateDirectoryA(directory.c_str(), nullptr);
    const std::string path = directory + "\\" + name;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The size comes in two 32-bit halves, joined before the comparison: high 0 and low 1048577 is
    // the first size past the limit, while high 1 alone is already 4 GiB. The move has to come
    // before the open below, which then creates a fresh file. With no log there yet, the query
    // fails and nothing is moved.
    if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
        (LONGLONG(data.nFileSizeHigh) << 32 | data.nFileSizeLow) > LogLimit)
        ::MoveFileExA(path.c_str(), (path + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    // Append access without general write access puts each write at the file's current end, so two
    // running instances that share the log do not overwrite each other.
    logFile = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "--- started %04u-%02u-%02u %02u:%02u:%02u\r\n", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    // Goes straight to the log, with its own "\r\n", so standard error never shows the start mark.
    writeAll(logFile, stamp);
}

bool showWhereStreamsAreUnread(const std::string& title, const std::string& text, bool error) {
    const HANDLE stream = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A handle may be present and yet lead nowhere; one of unknown type is treated like a missing
    // one, and the text goes to the box.
    if (stream && stream != INVALID_HANDLE_VALUE && ::GetFileType(stream) != FILE_TYPE_UNKNOWN)
        return false;
    ::MessageBoxA(nullptr, text.c_str(), title.c_str(),
                  MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    return true;
}

std::string lastErrorText() {
    char* text = nullptr;
    // Fetched before FormatMessageA, whose own failure would replace it; the fallback text then
    // still names the first error, as in "error 5".
    const DWORD code = ::GetLastError();
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text ? text : "error " + std::to_string(code);
    ::LocalFree(text);
    // System messages end with a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", which fits after the "<what>: " of a Result.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

const char* speakerOutputs() {
    return "auto, pcm[:waveout|N], beep, log or none";
}

const char* manualsPointer() {
    return "See README.txt beside the program.";
}

const char* programName() {
    // Static because the caller gets a pointer into the string, which has to outlive the call.
    // "C:\Tillora\tillora-ctl.exe" gives "tillora-ctl".
    static const std::string name = [] {
        char path[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string base = path;
        if (const auto slash = base.find_last_of("\\/"); slash != std::string::npos)
            base.erase(0, slash + 1);
        if (base.size() > 4 && base.ends_with(".exe"))
            base.resize(base.size() - 4);
        return base;
    }();
    return name.c_str();
}

std::string homeDirectory() {
    return environment("USERPROFILE");
}

std::string accountName() {
    char name[257] = "";
    DWORD size = sizeof name;
    // The environment can be changed by whoever starts the program, so USERNAME serves only where
    // the system call fails.
    return ::GetUserNameA(name, &size) ? std::string(name) : environment("USERNAME");
}

bool isAbsolutePath(const std::string& path) {
    // The separator after the colon matters: "C:\a.conf" is absolute, but "C:a.conf" depends on
    // the drive's current directory. The cast is needed because isalpha is undefined for negative
    // char values.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.starts_with("\\\\");
}

Result readSmallFile(const std::string& path, std::size_t maxSize, std::string& text,
                     bool& exists) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // Any failure to get the attributes counts as a missing file, which is a success with `exists`
    // false.
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists)
        return {};
    // Directories are refused here because CreateFileA, opened without backup semantics, would
    // fail on them with a less telling reason.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Result::failure(path, "not a regular file");
    // Sharing everything lets another program write, rename or delete the file while it is being
    // read here.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Result::failure(path, lastErrorText());
    Result result;
    LARGE_INTEGER size{};
    // Device names and pipes can be opened through CreateFileA too; only what lives on a disk is
    // read.
    if (::GetFileType(file) != FILE_TYPE_DISK)
        result = Result::failure(path, "not a regular file");
    else if (!::GetFileSizeEx(file, &size))
        result = Result::failure(path, lastErrorText());
    else if (std::size_t(size.QuadPart) > maxSize)
        result = Result::failure(path, "too large for a settings file");
    char buffer[4096];
    while (result && text.size() <= maxSize) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr))
            result = Result::failure(path, lastErrorText());
        // The end of the file is a successful read of zero bytes, so it leaves `result` a success,
        // unlike a failed read.
        if (!result || n == 0)
            break;
        text.append(buffer, n);
    }
    ::CloseHandle(file);
    return result;
}

std::string systemConfigFile() {
    std::string base = environment("ProgramData");
    if (base.empty())
        base = environment("ALLUSERSPROFILE");
    return base + "\\Tillora\\tillora.conf";
}

std::string userConfigFile() {
    // APPDATA is the roaming part of the profile, while the log goes to LOCALAPPDATA, which stays
    // on the machine.
    return environment("APPDATA") + "\\Tillora\\tillora.conf";
}

} // namespace platform::os
