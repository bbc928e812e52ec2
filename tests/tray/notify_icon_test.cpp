// The tray icon component against a recording shell.
#include "platform/gui/form.h"
#include "tray/notify_icon.h"

#include <QTest>
#include <gtest/gtest.h>
#include <utility>

using namespace platform;
using tray::TNotifyIcon;

namespace {

// Records the requests, and chains the icons' handlers as a window's procedures are chained:
// each new one gets every callback first and hands on what is not its own.
class RecordingShell : public TrayShell {
public:
    // Holds a copy of the data, so a test can inspect a request long after the call that sent it.
    struct Request {
        std::uint32_t message;
        NotifyIconData data;
    };
    std::vector<Request> requests;
    bool notify(std::uint32_t message, const NotifyIconData& data) override {
        requests.push_back({message, data});
        return true;
    }
    void setHostMenu(HWND, std::uint32_t, TPopupMenu*) override {}

    // Head of the handler chain, where deliver() enters. Attaching puts a new handler here;
    // detaching puts the replaced one back.
    WndProc current = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }; // the owner's own
    bool refuse = false; // the owner takes no handler
    WndProc attach(TForm&, std::uint32_t, WndProc handler) override {
        // The icon receives the former head to pass messages on to: after two icons the order is
        // second, first, the owner's own. A refusal returns an empty handler and leaves the chain
        // as it was.
        return refuse ? WndProc() : std::exchange(current, std::move(handler));
    }
    // Restores whatever it is given without checking the head, so handlers must be detached in
    // reverse order; removing the first of two icons early would also cut off the second.
    void detach(HWND, std::uint32_t, WndProc replaced) override { current = std::move(replaced); }
    int foregrounds = 0;
    void foreground(HWND) override { ++foregrounds; }
    LRESULT deliver(HWND owner, UINT message, WPARAM wParam, LPARAM lParam) {
        // Works on a copy, so that a handler which attaches or detaches during the call does not
        // destroy the function being run.
        const WndProc procedure = current;
        return procedure(owner, message, wParam, lParam);
    }
};

// The shell and form outlive the icons, which are locals of the test bodies and still call the
// shell while being destroyed.
class NotifyIcon : public testing::Test {
protected:
    RecordingShell shell;
    TForm form;
    // The message number every icon shares.
    const UINT trayMessage = RegisterWindowMessage("ZQR.TNotifyIconMsg");
    // Plays the shell's callback: the icon's identifier travels in wParam, the mouse message in
    // lParam.
    LRESULT tray(std::uint32_t id, UINT mouse) {
        return shell.deliver(form.Handle(), trayMessage, WPARAM(id), LPARAM(mouse));
    }
};

// The tip holds 63 bytes: a character that does not fit whole is left out, never cut in half.
TEST_F(NotifyIcon, ALongHintIsCutBetweenCharacters) {
    TNotifyIcon icon(&form, shell);
    icon.SetIconVisible(true);
    // The two-byte character after the 62 letters would end at byte 64, one too many, so it is
    // dropped whole and nothing after it is taken.
    icon.SetHint(std::string(62, 'h') + "\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(shell.requests.size(), 2u);
    EXPECT_EQ(std::string(shell.requests[1].data.szTip), std::string(62, 'h'));
}

TEST_F(NotifyIcon, EachIconTakesItsOwnCallbacksAndPassesOthersOn) {
    TNotifyIcon first(&form, shell), second(&form, shell);
    EXPECT_EQ(first.IconId(), 0u);
    EXPECT_EQ(second.IconId(), 1u);
    // Registered window messages start at 0xC000, clear of the ranges that windows number for
    // themselves.
    EXPECT_GE(trayMessage, 0xC000u);
    std::vector<std::string> fired;
    first.OnDblClick = [&](TNotifyIcon*) { fired.push_back("first"); };
    second.OnDblClick = [&](TNotifyIcon*) { fired.push_back("second"); };
    // The second icon's handler is at the head, so this reaches the first only because the second
    // passes it on.
    tray(0, WM_LBUTTONDBLCLK);
    tray(1, WM_LBUTTONDBLCLK);
    tray(std::uint32_t(-1), WM_LBUTTONDBLCLK); // a negative identifier never matches
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second"}));
}

TEST_F(NotifyIcon, SettersSendOnlyWhatChanged) {
    TNotifyIcon icon(&form, shell);
    icon.SetHint("before");
    EXPECT_TRUE(shell.requests.empty()) << "nothing is sent while the icon is hidden";
    icon.SetIconVisible(true);
    // This call and the equal hint below send nothing. The four requests are the add, the new tip,
    // the icon and the add from Loaded().
    icon.SetIconVisible(true);
    icon.SetHint("before");
    icon.SetHint(std::string(70, 'h'));
    icon.SetIcon(TIcon());
    icon.Loaded(); // a stored IconVisible: the add is sent again, its failure ignored
    ASSERT_EQ(shell.requests.size(), 4u);
    const auto& add = shell.requests[0];
    EXPECT_EQ(add.message, NIM_ADD);
    // NIF_MESSAGE, NIF_ICON and NIF_TIP together: 1 + 2 + 4.
    EXPECT_EQ(add.data.uFlags, 7u);
    EXPECT_EQ(add.data.hWnd, form.Handle());
    EXPECT_EQ(add.data.uCallbackMessage, trayMessage);
    EXPECT_FALSE(add.data.hIcon.Empty()) << "the default icon stands in";
    EXPECT_STREQ(add.data.szTip, "before");
    EXPECT_EQ(shell.requests[1].message, NIM_MODIFY);
    EXPECT_EQ(shell.requests[1].data.uFlags, NIF_TIP);
    // 70 single-byte letters are cut to exactly 63, with no character to spare.
    EXPECT_EQ(std::string(shell.requests[1].data.szTip), std::string(63, 'h'));
    EXPECT_EQ(shell.requests[2].data.uFlags, NIF_ICON) << "Icon is sent on every assignment";
    EXPECT_EQ(shell.requests[3].message, NIM_ADD);
}

TEST_F(NotifyIcon, SingleClickFiresOnlyAfterTheDoubleClickTime) {
    TNotifyIcon icon(&form, shell);
    int clicks = 0, doubles = 0;
    icon.OnClick = [&](TNotifyIcon*) { ++clicks; };
    icon.OnDblClick = [&](TNotifyIcon*) { ++doubles; };
    // The extra 100 ms lets the delayed click arrive. qWait keeps the event loop running
    // meanwhile; a plain sleep would hold up Qt timers.
    const int wait = int(GetDoubleClickTime()) + 100;

    tray(0, WM_LBUTTONDOWN);
    EXPECT_EQ(clicks, 0);
    QTest::qWait(wait);
    EXPECT_EQ(clicks, 1);

    tray(0, WM_LBUTTONDOWN);
    tray(0, WM_LBUTTONDBLCLK);
    EXPECT_EQ(doubles, 1) << "at once";
    // Needed although the double click is already counted: a single click left pending would show
    // only after this time.
    QTest::qWait(wait);
    EXPECT_EQ(clicks, 1) << "a double click is no single click";
}

TEST_F(NotifyIcon, OwnerMustBeAFormWhoseProcedureCanBeReplaced) {
    try {
        TNotifyIcon icon(nullptr, shell);
        ADD_FAILURE();
    } catch (const tray::ENotifyIconError& e) {
        EXPECT_STREQ(e.what(), "Owner must be a TForm");
    }

    // attach() now returns an empty handler, which the constructor has to turn into an error.
    shell.refuse = true;
    try {
        TNotifyIcon icon(&form, shell);
        ADD_FAILURE();
    } catch (const tray::ENotifyIconError& e) {
        EXPECT_STREQ(e.what(), "Failed to subclass owner's WndProc");
    }
    // Covers both failed constructions: an identifier used up by either would move this past 0.
    EXPECT_EQ(shell.nextIconId(), 0u) << "a refused icon takes no identifier";
}

TEST_F(NotifyIcon, DestructionDeletesTheIconAndRestoresHandlersInReverse) {
    int reachedForm = 0;
    // Set before the icons attach, so it ends the chain in place of the form's own procedure. The
    // 7 tells its answer from the default handler's 0.
    shell.current = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        ++reachedForm;
        return 7;
    };
    {
        TNotifyIcon first(&form, shell);
        TNotifyIcon second(&form, shell);
        first.SetIconVisible(true);
        EXPECT_EQ(shell.deliver(form.Handle(), 0x0400, 0, 0), 7) << "other messages pass through";
        // Drops the add, leaving just what destruction sends. The second icon was never shown, so
        // one delete is expected, for identifier 0.
        shell.requests.clear();
    } // second, then first
    ASSERT_EQ(shell.requests.size(), 1u);
    EXPECT_EQ(shell.requests[0].message, NIM_DELETE);
    EXPECT_EQ(shell.requests[0].data.uID, 0u);
    EXPECT_EQ(shell.requests[0].data.hWnd, form.Handle());
    // The 0x0400 message above was already counted.
    reachedForm = 0;
    // The same message that icon 0 would have taken while alive now goes straight to the counting
    // handler.
    EXPECT_EQ(tray(0, WM_LBUTTONDBLCLK), 7);
    EXPECT_EQ(reachedForm, 1) << "the form's own procedure is back";
}

TEST_F(NotifyIcon, ForgetsADestroyedMenuAndRightClickWithoutOne) {
    TNotifyIcon icon(&form, shell);
    auto menu = std::make_unique<TPopupMenu>("menu");
    icon.SetPopupMenu(menu.get());
    EXPECT_EQ(icon.PopupMenu(), menu.get());
    // The menu dies before the icon, which must drop its pointer without being told through
    // SetPopupMenu().
    menu.reset();
    EXPECT_EQ(icon.PopupMenu(), nullptr);
    // The default handler answers 0 too, so it is the foreground count below that shows the icon
    // took the click.
    EXPECT_EQ(tray(0, WM_RBUTTONDOWN), 0);
    EXPECT_EQ(shell.foregrounds, 1) << "the owner comes to the front first";
}

} // namespace
