#pragma once

class QLineEdit;
class QWidget;

namespace platform {

class TUpDown;

// What a screen reader is told beyond what Qt's own bridge says: a form's window is a dialog (Qt
// calls a bare top-level widget a filler), and an edit with an up-down is a spin button with the
// up-down's position as its value and its range, as the system's up-down buddy is on Windows.
// Taken once, for the life of the process.
void describeForAssistiveTechnology();

// Marks `edit` as the buddy of `upDown`, and `window` as a form's window, for the descriptions
// above.
void markBuddy(QLineEdit* edit, TUpDown* upDown);
void markFormWindow(QWidget* window);

} // namespace platform
