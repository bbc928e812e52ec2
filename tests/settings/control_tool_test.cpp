/*
 * Drives the control tool in-process through runControlTool and checks its exit status, both
 * output streams and the bytes of the settings file it leaves. The tests work in a temporary
 * directory, where the profile directory override makes a bare file name resolve. Within a test,
 * calls of run() share state only through the file, so a get sees what an earlier set or request
 * wrote. Status 0 means done, 1 a file or value refused, 2 wrong usage and 3 a wait that gave up.
 */
#include "settings/control_tool.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

class ControlTool : public testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: its initializer reads dir.path(), and reverse destruction ends the
    // override before the directory goes.
    testsupport::ProfileDirOverride useDir{dir.path()};
    std::string path(const char* name = "Sonquel.Ini") const { return dir.file(name); }

    // The arguments carry no program name. The streams are new for each call, so the text compared
    // belongs to that call alone.
    Outcome run(std::vector<std::string> args) {
        std::ostringstream out, err;
        int status = settings::runControlTool(args, out, err);
        return {status, out.str(), err.str()};
    }
};

TEST_F(ControlTool, RequestsSetTheirFlags) {
    for (auto [command, key] : {std::pair{"call", "DoCall"},
                                {"sale", "DoSale"},
                                {"error", "DoError"},
                                {"exit", "Endprogram"}}) {
        EXPECT_EQ(run({command}).status, 0);
        EXPECT_EQ(run({"get", "Main", key}).out, "1\n") << command;
    }
}

TEST_F(ControlTool, GetAndSetRoundTrip) {
    // The blanks, quotes and CRLF are deliberate: get must strip them to print 440, and must match
    // section and key in any case.
    writeAll(path(), "[Call]\r\nOne = \"440\" \r\n");
    EXPECT_EQ(run({"get", "call", "ONE"}).out, "440\n");
    EXPECT_EQ(run({"get", "Call", "Two", "1"}).out, "1\n");
    // Call/Two holds a number, so the text "880 Hz" is accepted only with --raw.
    EXPECT_EQ(run({"set", "--raw", "Call", "Two", "880 Hz"}).status, 0);
    EXPECT_EQ(run({"get", "Call", "Two"}).out, "880 Hz\n");
    // The old line keeps its spacing and quotes byte for byte, and the added line takes over the
    // file's CRLF ending.
    EXPECT_EQ(readAll(path()), "[Call]\r\nOne = \"440\" \r\nTwo=880 Hz\r\n");
}

// The default stands for a value that is missing, never for a file that may not be read.
TEST_F(ControlTool, GetFailsOnAFileItMayNotRead) {
    EXPECT_EQ(run({"get", "Main", "DoSale", "none"}).out, "none\n") << "no file: the default";
    // A directory in the file's place makes the read fail even for root, whom permission bits
    // would not stop.
    std::filesystem::create_directory(path());
    const Outcome r = run({"get", "Main", "DoSale", "none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read Sonquel.Ini"), std::string::npos) << r.err;
}

// A request that no driver took is not left for a driver started hours later.
TEST_F(ControlTool, AWaitThatGivesUpWithoutADriverWithdrawsItsRequest) {
    // DoCall starts at 0, so a withdrawn request must leave 0 behind, not the 1 that call sets.
    writeAll(path(), "[Main]\nEndprogram=0\nDoCall=0\n");
    const Outcome r = run({"call", "--wait=0.1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no driver serves"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the request is withdrawn"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(path()), "[Main]\nEndprogram=0\nDoCall=0\n") << "as it found it";
}

TEST_F(ControlTool, FileOption) {
    // A bare name lands in the profile directory, while a full path is used as it stands.
    EXPECT_EQ(run({"--file", "Other.ini", "sale"}).status, 0);
    EXPECT_EQ(readAll(path("Other.ini")), "[Main]\nDoSale=1\n");
    EXPECT_EQ(run({"--file=" + path("third.ini"), "set", "A", "B", "C"}).status, 0);
    EXPECT_EQ(readAll(path("third.ini")), "[A]\nB=C\n");
}

TEST_F(ControlTool, UsageErrorsExitWith2) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"ring"},
                                               {"sale", "now"},
                                               {"get", "Main"},
                                               {"set", "Main", "DoCall"},
                                               {"--file"},
                                               {"--bogus", "sale"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("tillora-ctl:"), std::string::npos);
    }
    EXPECT_EQ(run({"--help"}).status, 0);
    // Neither the refused calls nor --help may create the file: "sale now" must fail before DoSale
    // is written.
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// The driver reads the frequencies and flags as numbers: text there is a mistake, unless asked for.
// A frequency takes what the setup dialog offers: 0, 65536 or -1 would silence or garble the tone.
TEST_F(ControlTool, KeysThatHoldNumbersTakeWholeNumbers) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // $5DC is hexadecimal for 1500, inside the range 1 to 4000, so it passes. -1 is refused as a
    // frequency but accepted for the flag DoSale. Notes is not a section with numeric keys, so
    // text passes there without --raw.
    for (const Case& c :
         {Case{{"set", "Sale", "One", "abc"}, 2}, Case{{"set", "main", "dosale", "yes"}, 2},
          Case{{"set", "Error", "Three", "1.5"}, 2}, Case{{"set", "Sale", "One", "$5DC"}, 0},
          Case{{"set", "Call", "Two", "-1"}, 2}, Case{{"set", "Call", "One", "65536"}, 2},
          Case{{"set", "Call", "One", "0"}, 2}, Case{{"set", "Call", "One", "4001"}, 2},
          Case{{"set", "Call", "One", "1"}, 0}, Case{{"set", "Call", "One", "4000"}, 0},
          Case{{"set", "Main", "DoSale", "-1"}, 0}, Case{{"--raw", "set", "Call", "Two", "-1"}, 0},
          Case{{"--raw", "set", "Sale", "One", "abc"}, 0}, Case{{"set", "Notes", "One", "abc"}, 0},
          Case{{"--raw", "sale"}, 2}}) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    }
    // The cases share one file: Sale/One first took $5DC, then the later --raw case replaced it
    // with abc.
    EXPECT_EQ(run({"get", "Sale", "One"}).out, "abc\n");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("tillora-ctl 1.")) << version.out;
}

TEST_F(ControlTool, RefusedWriteExitsWith1AndSaysWhy) {
    Outcome r = run({"--file", "/nonexistent-tillora/x.ini", "sale"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to write to /nonexistent-tillora/x.ini"), std::string::npos);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    // Written as is, the line break would turn Endprogram=1 into an entry of its own. --raw lifts
    // the number check but not this one, and the status is 1 rather than 2.
    r = run({"set", "--raw", "Main", "DoCall", "0\nEndprogram=1"});
    EXPECT_EQ(r.status, 1) << "a value cannot forge further entries";
    EXPECT_FALSE(std::filesystem::exists(path()));
}

} // namespace
