// tillora-form-layout: turns a form's Qt Designer description (.ui) into the C++ table both GUI
// backends build the form from, and the form's control members, bound by name.
//   tillora-form-layout FORM.ui OUT.h
// It reads the .ui with Qt's XML stream reader, so a property may be written over any number of
// lines, as the form designer writes it. It takes the widgets (nested in group boxes), their
// geometry, text (text, title, windowTitle), the form's font, the dynamic property "cancel" and
// the tab stops; anything else is passed over. It stops with a message naming the control where
// one has no geometry or a class no backend builds, and writes OUT only where it changes.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Pixel-style integers copied straight from a geometry property; a number missing there stays 0.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// One nested widget as the .ui gives it. An empty parent means it sits directly on the form, and
// an unset geometry marks a widget that had none, which a zero rectangle could not tell apart.
struct Control {
    std::string className, name, parent, text;
    std::optional<Rect> geometry;
    bool cancel = false;
};

// Controls stay in document order, so a group box comes before what it holds. The form itself is
// not among them.
struct Form {
    std::string name, caption, fontFamily;
    int fontPoints = 0;
    std::optional<Rect> geometry;
    std::vector<Control> controls;
    std::vector<std::string> tabStops;
};

// A C++ string literal of `text` (UTF-8 passes through).
std::string literal(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned so that UTF-8 bytes of 0x80 and above are not negative and do not fall
    // into the control-character branch below.
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                // Three octal digits are the most such an escape can take, so a digit that follows
                // in the text is not swallowed: byte 1 then "2" gives \0012, read back as the same
                // two characters.
                std::snprintf(escaped, sizeof escaped, "\\%03o", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The text of the current element's children, by element name ("x", "family", "string"...).
std::map<std::string, std::string> childTexts(QXmlStreamReader& xml) {
    std::map<std::string, std::string> texts;
    // Counts the element the reader stands on when called. The loop ends on that element's own end
    // tag, so the whole element is consumed and the caller never meets its inside.
    int depth = 1;
    std::string current;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            current = xml.name().toString().toStdString();
        } else if (xml.isEndElement()) {
            --depth;
            // With no current name, the line breaks and indentation between sibling elements are
            // dropped.
            current.clear();
        } else if (xml.isCharacters() && !current.empty()) {
            // Appended, because the reader may deliver one element's text in several pieces. For
            // <rect><x>10</x><y>20</y></rect> this leaves x = "10" and y = "20".
            texts[current] += xml.text().toString().toStdString();
        }
    }
    return texts;
}

// Makes one forward pass over the XML: read() tracks which widgets are open and hands each
// property to property(), which files it under the form or the control opened last.
class Reader {
public:
    explicit Reader(QXmlStreamReader& xml) : xml_(xml) {}

    // The form, or an error message in `error`.
    Form read(std::string& error) {
        Form form;
        std::vector<std::string> widgets; // the open widget elements, outermost first
        // atEnd() is also true after a parse error, so malformed input ends the loop and is
        // reported below.
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement()) {
                const auto element = xml_.name();
                if (element == QLatin1String("widget")) {
                    const std::string cls = attribute("class"), name = attribute("name");
                    if (widgets.empty()) {
                        form.name = name;
                    } else {
                        Control control;
                        control.className = cls;
                        control.name = name;
                        // The form is the bottom entry of the stack and is not named as a parent.
                        // An edit in a group box sees {form, group} and gets the group; the group
                        // itself sees {form} and gets "".
                        control.parent = widgets.size() > 1 ? widgets.back() : "";
                        form.controls.push_back(control);
                    }
                    widgets.push_back(name);
                } else if (element == QLatin1String("property") && !widgets.empty()) {
                    // A single open widget means the property is the form's own.
                    property(form, widgets.size() == 1);
                } else if (element == QLatin1String("tabstop")) {
                    // Consumes the element through its end tag. No open widget is required, since
                    // tab stops are listed outside the form's widget.
                    form.tabStops.push_back(xml_.readElementText().trimmed().toStdString());
                }
            } else if (xml_.isEndElement() && xml_.name() == QLatin1String("widget")) {
                widgets.pop_back();
            }
        }
        // Checked first: a form cut short by a parse error would also lack geometries, and those
        // messages would hide the cause.
        if (xml_.hasError()) {
            error = "line " + std::to_string(xml_.lineNumber()) + ": " +
                    xml_.errorString().toStdString();
            return form;
        }
        if (form.name.empty() || !form.geometry)
            error = "no top-level widget with a geometry";
        // Gathers every control at fault into one message, as "a: no geometry; b: no geometry".
        // generate() relies on this check when it dereferences the geometries.
        for (const Control& control : form.controls)
            if (!control.geometry)
                error += (error.empty() ? "" : "; ") + control.name + ": no geometry";
        return form;
    }

private:
    std::string attribute(const char* name) const {
        return xml_.attributes().value(QLatin1String(name)).toString().toStdString();
    }

    void property(Form& form, bool ofForm) {
        // Read before childTexts() moves the reader on, as the attributes belong to the current
        // start element.
        const std::string name = attribute("name");
        // Done for every property, known or not, so that the reader always leaves at its end tag.
        const auto texts = childTexts(xml_);
        const auto number = [&](const char* key) {
            const auto it = texts.find(key);
            return it == texts.end() ? 0 : std::stoi(it->second);
        };
        const auto text = [&](const char* key) {
            const auto it = texts.find(key);
            return it == texts.end() ? std::string() : it->second;
        };
        // The last control added is the one being described as long as a widget's properties come
        // before its nested widgets.
        Control* control = ofForm ? nullptr : &form.controls.back();
        if (name == "geometry") {
            const Rect rect{number("x"), number("y"), number("width"), number("height")};
            if (control)
                control->geometry = rect;
            else
                form.geometry = rect;
        } else if (name == "text" || name == "title" || name == "windowTitle") {
            (control ? control->text : form.caption) = text("string");
        } else if (name == "font") {
            form.fontFamily = text("family");
            form.fontPoints = number("pointsize");
        } else if (name == "cancel" && control) {
            control->cancel = text("bool") == "true";
        }
    }

    QXmlStreamReader& xml_;
};

// From the class in the .ui to the platform::ControlKind enumerator written in the table. A class
// not listed here stops the run.
const std::map<std::string, std::string> Kinds = {{"QGroupBox", "GroupBox"},
                                                  {"QLabel", "Label"},
                                                  {"QLineEdit", "Edit"},
                                                  {"platform::TUpDown", "UpDown"},
                                                  {"QPushButton", "Button"}};
// Keyed by the values of Kinds, not by Qt classes. Group boxes and labels are left out: they get a
// table row but no member.
const std::map<std::string, std::string> MemberTypes = {
    {"Edit", "TEdit"}, {"UpDown", "TUpDown"}, {"Button", "TButton"}};

// Builds table rows, member declarations and bindings side by side in one pass, then joins them
// into the header. Needs a form that read() accepted; on an unknown class it sets the error and
// returns an empty string.
std::string generate(const Form& form, const std::string& uiName, std::string& error) {
    std::ostringstream table, members, bindings;
    for (const Control& c : form.controls) {
        const auto kind = Kinds.find(c.className);
        if (kind == Kinds.end()) {
            error = c.name + ": class " + c.className + " has no backend control";
            return {};
        }
        // The position in the tab stop list, or -1 for a control not in it: with stops a, b, c,
        // control b gets 1.
        int tab = -1;
        for (std::size_t i = 0; i < form.tabStops.size(); ++i)
            if (form.tabStops[i] == c.name)
                tab = int(i);
        const Rect& r = *c.geometry;
        // A row comes out like {platform::ControlKind::Edit, "port", "group", {10, 20, 80, 24},
        // "", 0, false}.
        table << "        {platform::ControlKind::" << kind->second << ", " << literal(c.name)
              << ", " << literal(c.parent) << ", {" << r.x << ", " << r.y << ", " << r.width << ", "
              << r.height << "}, " << literal(c.text) << ", " << tab << ", "
              << (c.cancel ? "true" : "false") << "},\n";
        if (const auto type = MemberTypes.find(kind->second); type != MemberTypes.end()) {
            // The widget's name is written bare here and as a string in the binding, so it has to
            // be a valid C++ identifier.
            members << "    platform::" << type->second << "* " << c.name << " = nullptr;\n";
            bindings << "        " << c.name << " = form.FindControl<platform::" << type->second
                     << ">(" << literal(c.name) << ");\n";
        }
    }
    std::ostringstream out;
    // The form's name prefixes both generated names: a form called Setup yields SetupLayout and
    // SetupControls.
    out << "// Generated from " << uiName
        << " by tillora-form-layout: edit the .ui, not this file.\n"
           "#pragma once\n\n"
           "#include \"platform/gui/form.h\"\n"
           "#include \"platform/gui/form_layout.h\"\n\n"
           "namespace forms {\n\n"
           "inline const platform::FormLayout "
        << form.name << "Layout{\n    " << literal(form.name) << ", " << literal(form.caption)
        << ", " << form.geometry->width << ", " << form.geometry->height << ", "
        << literal(form.fontFamily) << ", " << form.fontPoints << ",\n    {\n"
        << table.str() << "    }};\n\n"
        << "// The form's controls, found by name once the form has built them.\n"
           "class "
        << form.name << "Controls {\npublic:\n"
        << members.str() << "\nprotected:\n    void BindControls(platform::TForm& form) {\n"
        << bindings.str() << "    }\n};\n\n} // namespace forms\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tillora-form-layout FORM.ui OUT.h\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.errorString().toLocal8Bit().constData());
        return 1;
    }
    QXmlStreamReader xml(&file);
    std::string error;
    const Form form = Reader(xml).read(error);
    // The file name without its directory, so the header does not vary with where the source tree
    // lies.
    const std::string uiName = QFileInfo(file).fileName().toStdString();
    // generate() can set the error too, so the check below covers both stages, and OUT is
    // untouched if either fails.
    const std::string header = error.empty() ? generate(form, uiName, error) : std::string();
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string old;
    // An output that does not exist yet leaves this empty, which differs from any generated
    // header, so it gets written. Binary mode here and below compares and writes the same bytes,
    // without line-end translation.
    if (std::ifstream in(argv[2], std::ios::binary); in)
        old.assign(std::istreambuf_iterator<char>(in), {});
    if (old !=
        header) { // rewritten only when it changes, so that an unchanged form rebuilds nothing
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << header;
        // Flushing first brings out errors still hidden by buffering; a file that could not be
        // opened fails here as well.
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
