// The application object on Windows: the thread's message loop (with the dialog keys of the
// shown form), MessageBoxA for the error boxes, the console's control events as termination
// requests.
#include "win32.h"

#include "form_native.h"
#include "platform/base/diagnostics.h"
#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/gui/thread.h"

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

struct TApplication::Native {
    std::atomic<DWORD> guiThread{0};
    std::atomic<int> exitCode{0};
};

namespace {

// The application the console's control events end: the system calls the handler without
// context. Set while the program's application object lives (made first thing in main).
std::atomic<TApplication*> controlEventTarget{nullptr};

// Runs on a thread of the system's: Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown
// (the last two reach a program with windows as WM_ENDSESSION instead).
// One that comes before the application is made ends the program as the system would.
BOOL WINAPI onControlEvent(DWORD) {
    TApplication* application = controlEventTarget;
    if (!application)
        return FALSE;
    application->EndAtSystemRequest();
    return TRUE;
}

} // namespace

void endAtSystemRequest() {
    if (TApplication* application = controlEventTarget)
        application->EndAtSystemRequest();
}

namespace {

// Closes a message box of the GUI thread as its OK button would.
BOOL CALLBACK closeMessageBox(::HWND window, ::LPARAM) {
    char name[8] = "";
    if (::GetClassNameA(window, name, sizeof name) && std::string_view(name) == "#32770")
        ::PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

} // namespace

TApplication::TApplication() : native_(std::make_unique<Native>()), dispatcher_(newDispatcher()) {
    controlEventTarget = this;
}

TApplication::~TApplication() {
    TApplication* self = this;
    controlEventTarget.compare_exchange_strong(self, nullptr);
    dispatcher_->endThreads();
}

void TApplication::PrepareDisplay() {}

void TApplication::CatchTerminationSignals() {
    ::SetConsoleCtrlHandler(&onControlEvent, TRUE);
}

namespace {

// The module whose code runs the program's buttons: comctl32.dll where the version 6 controls
// are in use, user32.dll for the classic ones (empty where that cannot be told). Wine has one
// comctl32, which answers 5.81 to DllGetVersion whatever the manifest asks, but runs the version 6
// controls for a program whose manifest asks for them; so the version alone would not tell.
std::string buttonsRunBy() {
    const ::HWND button =
        ::CreateWindowExW(0, L"BUTTON", L"", 0, 0, 0, 0, 0, win32::hwnd(HWND_MESSAGE), nullptr,
                          ::GetModuleHandleW(nullptr), nullptr);
    if (!button)
        return {};
    const auto procedure = ::GetWindowLongPtrW(button, GWLP_WNDPROC);
    ::DestroyWindow(button);
    HMODULE module = nullptr;
    char path[MAX_PATH] = "";
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(procedure), &module) ||
        !::GetModuleFileNameA(module, path, MAX_PATH))
        return {};
    std::string name = path;
    name.erase(0, name.find_last_of("\\/") + 1);
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Which common controls the system gave this program: 6 (themed, as the manifest asks) or the
// classic 5.8 where the manifest was not honoured.
void sayCommonControls() {
    struct Version {
        DWORD size, major, minor, build, platform;
    } version{sizeof(Version), 0, 0, 0, 0};
    using GetVersion = HRESULT(CALLBACK*)(Version*);
    // loaded as the program's activation context (its manifest) resolves the name
    const HMODULE comctl = ::LoadLibraryA("comctl32.dll");
    const auto get = comctl ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                  ::GetProcAddress(comctl, "DllGetVersion")))
                            : nullptr;
    if (!get || get(&version) != S_OK)
        return;
    const std::string buttons = buttonsRunBy();
    const bool themed = version.major >= 6 || buttons == "comctl32.dll";
    say("common controls " + std::to_string(version.major) + "." + std::to_string(version.minor) +
        (buttons.empty() ? "" : ", buttons run by " + buttons) +
        (themed ? " (version 6, themed)" : " (classic)"));
}

} // namespace

void TApplication::Initialize(int&, char**) {
    native_->guiThread = ::GetCurrentThreadId();
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    module_ = path;
    if (const auto slash = module_.find_last_of("\\/"); slash != std::string::npos)
        module_.erase(0, slash + 1);
    // The file's name up to its first dot, its first letter as it stands, the rest in lower case.
    std::string base = module_.substr(0, module_.find('.'));
    for (std::size_t i = 1; i < base.size(); ++i)
        base[i] = char(::tolower(static_cast<unsigned char>(base[i])));
    title_ = base;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    sayCommonControls();
    CatchTerminationSignals();
}

int TApplication::Run() {
    if (terminating_) // asked before the loop could take it
        ::PostQuitMessage(native_->exitCode);
    if (mainForm_ && ShowMainForm)
        mainForm_->Show();
    dispatcher_->enable();
    MSG msg;
    int status = 0;
    while (true) {
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            status = int(msg.wParam);
            break;
        }
        if (got < 0)
            break;
        if (isDialogMessage(msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    EndThreads();
    delete mainForm_;
    mainForm_ = nullptr;
    return status;
}

void TApplication::Release() {}

void TApplication::Terminate(int exitCode) {
    if (exitCode != 0)
        failureStatus_ = exitCode;
    native_->exitCode = ExitStatus(exitCode);
    terminating_ = true;
    if (reporting_)
        return; // the report ends the loop once it has been read
    if (const DWORD thread = native_->guiThread)
        ::PostThreadMessageA(thread, WM_QUIT, WPARAM(native_->exitCode.load()), 0);
}

void TApplication::EndAtSystemRequest() {
    Terminate(0);
    if (const DWORD thread = native_->guiThread)
        ::EnumThreadWindows(thread, &closeMessageBox, 0);
}

// On the GUI thread: a quit posted by the call that failed is taken off the queue again.
void TApplication::WithdrawQuit() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// There is no "Show Details..." in a system message box: the reason follows the message. The box
// comes to the front and stays above other windows (a full-screen point-of-sale program's).
void TApplication::ShowErrorBox(const std::string& title, const std::string& text,
                                const std::string& detail) {
    const std::string body = detail.empty() ? text : text + "\n\n" + detail;
    ::MessageBoxA(nullptr, win32::toAnsi(body).c_str(), win32::toAnsi(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
}

} // namespace platform
