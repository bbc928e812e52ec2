// The form generator, run on small .ui files: a property written over several lines (as the form
// designer writes it) keeps its geometry, texts come out as C++ literals, and a control without
// geometry, a class no backend builds or broken XML stop the build with a message that names it.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Tool = TILLORA_BUILD_DIR "/tools/form_layout/tillora-form-layout";

std::string form(const std::string& widgets) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
           " <widget class=\"QWidget\" name=\"frmTest\">\n"
           "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>300</width>"
           "<height>100</height></rect></property>\n"
           "  <property name=\"windowTitle\"><string>Test</string></property>\n" +
           widgets + " </widget>\n</ui>\n";
}

struct Case {
    const char* what;
    std::string ui;
    int status;
    std::vector<std::string> found; // in the header written, or in the message where it failed
};

TEST(FormLayout, ReadsTheLayoutWithAnXmlReaderAndNamesWhatIsWrong) {
    const std::vector<Case> cases = {
        {"a geometry over several lines",
         form("  <widget class=\"QPushButton\" name=\"btnGo\">\n"
              "   <property name=\"geometry\">\n    <rect>\n     <x>8</x>\n     <y>16</y>\n"
              "     <width>75</width>\n     <height>25</height>\n    </rect>\n   </property>\n"
              "   <property name=\"text\">\n    <string>Go</string>\n   </property>\n"
              "  </widget>\n"),
         0,
         {"{platform::ControlKind::Button, \"btnGo\", \"\", {8, 16, 75, 25}, \"Go\", -1, false}",
          "platform::TButton* btnGo = nullptr;", "\"frmTest\", \"Test\", 300, 100"}},
        {"texts escaped",
         form("  <widget class=\"QLabel\" name=\"lbl\">\n"
              "   <property name=\"geometry\"><rect><x>1</x><y>2</y><width>3</width>"
              "<height>4</height></rect></property>\n"
              "   <property name=\"text\"><string>Say \"hi\" \\ &amp; go</string></property>\n"
              "  </widget>\n"),
         0,
         {R"("Say \"hi\" \\ & go")"}},
        {"a control without geometry",
         form("  <widget class=\"QLineEdit\" name=\"edLost\">\n"
              "   <property name=\"text\"><string>1</string></property>\n  </widget>\n"),
         1,
         {"edLost: no geometry"}},
        {"a class no backend builds",
         form("  <widget class=\"QSlider\" name=\"slVolume\">\n"
              "   <property name=\"geometry\"><rect><x>1</x><y>2</y><width>3</width>"
              "<height>4</height></rect></property>\n  </widget>\n"),
         1,
         {"slVolume: class QSlider has no backend control"}},
        {"broken XML", "<ui><widget class=\"QWidget\" name=\"f\"></ui>\n", 1, {"line "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string ui = dir.file("form.ui"), header = dir.file("form_layout.h");
        testsupport::writeAll(ui, c.ui);
        const auto run = testsupport::shellOutput(Tool + " " + ui + " " + header + " 2>&1");
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string text = c.status == 0 ? testsupport::readAll(header) : run.output;
        for (const std::string& expected : c.found)
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
    }
}

} // namespace
