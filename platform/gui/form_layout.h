#pragma once

#include <vector>

// A form's description as both GUI backends build it: its controls by kind, name and parent,
// in pixels at 96 dpi. The build generates each form's table from its .ui file
// (tools/form_layout), so the Qt and the Win32 form cannot drift apart.
namespace platform {

enum class ControlKind { GroupBox, Label, Edit, UpDown, Button };

struct Rect {
    int x, y, width, height;
};

struct ControlItem {
    ControlKind kind;
    const char* name;
    const char* parent; // "" for the form itself
    Rect geometry;
    const char* text; // caption, title or initial text
    int tabIndex;     // place in the tab order; -1: not a tab stop
    bool cancel;      // a button that Escape presses
};

struct FormLayout {
    const char* name;
    const char* title;
    int width, height;
    const char* fontFamily;
    int pointSize;
    std::vector<ControlItem> controls;
};

} // namespace platform
