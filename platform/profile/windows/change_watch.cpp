// The change watch on Windows: ReadDirectoryChangesW on the profile file's directory, overlapped,
// its event what the sleeping poll thread also waits on. The system names the file of each
// change, so a change to another file of a busy directory (the Windows directory holds logs and
// temporary files) only wakes the thread to read that name: the profile file is not read for it.
// Windows gives no "closed after writing": a change of the file's last write time or size counts
// as finished, and the system's profile functions, which read the file afresh at each call, see
// whatever the writer left. A directory on a network drive, or one that cannot be watched, gets
// no events: every call says touched, and the poll thread looks at every interval.
#include "platform/profile/change_watch.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// Whether the volume of `directory` reports every change: local disks do; a network drive does
// not hear other machines' writes.
bool reportsAllChanges(const std::wstring& directory) {
    std::array<wchar_t, MAX_PATH + 1> root{};
    if (!::GetVolumePathNameW(directory.c_str(), root.data(), DWORD(root.size())))
        return false;
    const UINT type = ::GetDriveTypeW(root.data());
    return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

constexpr DWORD Filter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

} // namespace

struct ChangeWatch::State {
    std::wstring directory, name;
    HANDLE event = nullptr;                           // signalled when changes wait
    HANDLE handle = INVALID_HANDLE_VALUE;             // the directory, while watched
    OVERLAPPED overlapped{};                          // the read that waits for changes
    alignas(DWORD) std::array<BYTE, 16384> changes{}; // what it read
    std::chrono::steady_clock::time_point lastTouched;
    bool touched = true;
    bool finished = false;

    ~State() {
        close();
        if (event)
            ::CloseHandle(event);
    }

    bool watching() const { return handle != INVALID_HANDLE_VALUE; }

    void close() {
        if (!watching())
            return;
        ::CancelIo(handle); // the read was started on this thread, as every call is
        DWORD ignored = 0;
        ::GetOverlappedResult(handle, &overlapped, &ignored, TRUE); // the buffer is ours again
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

    // Starts the next read of the directory's changes, opening it first where it is not open.
    void arm() {
        if (!event)
            return;
        if (!watching()) {
            handle = ::CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                   nullptr);
            if (!watching())
                return;
        }
        ::ResetEvent(event);
        overlapped = {};
        overlapped.hEvent = event;
        if (!::ReadDirectoryChangesW(handle, changes.data(), DWORD(changes.size()), FALSE, Filter,
                                     nullptr, &overlapped, nullptr)) {
            ::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }

    // Takes the changes the last read found, if it has finished, and starts the next one.
    void drain() {
        if (!watching()) {
            arm(); // the directory was gone, or could not be watched: try again
            touched = finished = true;
            return;
        }
        DWORD bytes = 0;
        if (!::GetOverlappedResult(handle, &overlapped, &bytes, FALSE)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE)
                return; // nothing yet
            close();    // the directory went, or the watch failed: look, and watch again
            touched = finished = true;
            arm();
            return;
        }
        if (bytes == 0) // more changes than the buffer holds: some were lost
            touched = finished = true;
        for (DWORD at = 0; at < bytes;) {
            const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(&changes[at]);
            const int length = int(change->FileNameLength / sizeof(WCHAR));
            if (::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, change->FileName, length,
                                 name.c_str(), int(name.size())) == CSTR_EQUAL)
                touched = finished = true;
            if (change->NextEntryOffset == 0)
                break;
            at += change->NextEntryOffset;
        }
        arm();
    }
};

ChangeWatch::ChangeWatch(const std::string& directory, const std::string& name)
    : state_(std::make_unique<State>()) {
    state_->directory = wide(directory);
    state_->name = wide(name);
    if (const char* off = std::getenv("TILLORA_NO_CHANGE_EVENTS"); off && *off && *off != '0')
        return; // as on a drive without change events (tests and benchmarks)
    if (!reportsAllChanges(state_->directory))
        return;
    state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state_->arm();
}

ChangeWatch::~ChangeWatch() = default;

std::intptr_t ChangeWatch::waitable() const {
    return state_->event ? reinterpret_cast<std::intptr_t>(state_->event) : -1;
}

bool ChangeWatch::takeEvents() {
    if (!state_->event)
        return false;
    state_->drain();
    return std::exchange(state_->finished, false);
}

bool ChangeWatch::takeTouched() {
    if (!state_->event)
        return true;
    state_->drain();
    const auto now = std::chrono::steady_clock::now();
    const bool touched = std::exchange(state_->touched, false) || !state_->watching() ||
                         now - state_->lastTouched >= TrustHorizon;
    if (touched)
        state_->lastTouched = now;
    return touched;
}

} // namespace platform
