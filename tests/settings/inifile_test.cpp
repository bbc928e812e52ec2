/*
 * Checks how ini text becomes numbers, first with a table for StrToInt alone, then through
 * TIniFile on a real file in a temporary directory. The reads show that text which does not
 * convert gives the caller's default, just as a missing entry does. The writes are compared with
 * the whole file, so section order, spelling and line ends count too, and a refused write must
 * raise an exception.
 */
#include "settings/inifile.h"
#include "settings/names.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

using settings::StrToInt;
using settings::TIniFile;
using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

namespace {

// No value means that the text is not a number at all, which differs from a value of 0.
struct Conversion {
    const char* text;
    std::optional<std::int32_t> value;
};

class ReadIntegerConversion : public testing::TestWithParam<Conversion> {};

TEST_P(ReadIntegerConversion, MatchesTheDocumentedRules) {
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Blanks may lead but not trail: " 500" is 500, "500 " is nothing. Hexadecimal digits fill a
// 32-bit pattern, so "$FFFFFFFF" is -1, while decimals stop at 2147483647; leading zeros do not
// count towards the limit. A sign before "$" is refused. The lowest value is written as a
// subtraction because 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadIntegerConversion,
    testing::Values(Conversion{"500", 500}, Conversion{" 500", 500}, Conversion{"   +500", 500},
                    Conversion{"-1", -1}, Conversion{"0x1F4", 500}, Conversion{"0X1f4", 500},
                    Conversion{"$1F4", 500}, Conversion{"x1F4", 500}, Conversion{"X1f4", 500},
                    Conversion{" 0x1F4", 500}, Conversion{" $10", 16},
                    Conversion{"500Hz", std::nullopt}, Conversion{"500 ", std::nullopt},
                    Conversion{"", std::nullopt}, Conversion{"   ", std::nullopt},
                    Conversion{"yes", std::nullopt}, Conversion{"-", std::nullopt},
                    Conversion{"$", std::nullopt}, Conversion{"0x", std::nullopt},
                    Conversion{"-$10", std::nullopt}, Conversion{"1.5", std::nullopt},
                    Conversion{"2147483647", 2147483647},
                    Conversion{"-2147483648", -2147483647 - 1},
                    Conversion{"2147483648", std::nullopt}, Conversion{"-2147483649", std::nullopt},
                    Conversion{"99999999999999999999", std::nullopt}, Conversion{"$FFFFFFFF", -1},
                    Conversion{"0x80000000", -2147483647 - 1},
                    Conversion{"$100000000", std::nullopt}, Conversion{"$0000000010", 16}));

class IniFile : public testing::Test {
protected:
    TempDir dir;
    // The order of dir, profile and ini matters: each is built from the one before it.
    platform::profile::Service profile{dir.path().string()};
    std::string path() const { return dir.file(settings::names::FileName); }
    TIniFile ini{profile, settings::names::FileName};
};

TEST_F(IniFile, ReadsWithDefaults) {
    // DoSale and EndProgram are present but empty, so their reads below return whichever default
    // is passed in. Three is longer than a read returns: of its 3000 characters 2047 come back.
    writeAll(path(), "[Main]\nDoCall=-1\nDoSale=\nDoError=2\nEndProgram=\n[Call]\nOne=0x1F4\n"
                     "Two=500Hz\nThree=" +
                         std::string(3000, '7') + "\n");
    EXPECT_TRUE(ini.ReadBool("Main", "DoCall", false));
    EXPECT_FALSE(ini.ReadBool("Main", "DoSale", false)) << "empty is not a number";
    EXPECT_TRUE(ini.ReadBool("Main", "DoError", false)) << "any integer but 0";
    EXPECT_TRUE(ini.ReadBool("Main", "EndProgram", true)) << "empty with default true";
    EXPECT_EQ(ini.ReadInteger("Call", "One", 1), 500);
    // "500Hz" does not count as 500: one stray character rejects the whole text, and the default 1
    // is returned.
    EXPECT_EQ(ini.ReadInteger("Call", "Two", 1), 1);
    EXPECT_EQ(ini.ReadString("Call", "Three", "").size(), 2047u);
    EXPECT_EQ(ini.ReadInteger("Sale", "One", 1), 1) << "missing section";
    EXPECT_EQ(ini.ReadString("Sale", "One", "dflt"), "dflt");
}

TEST_F(IniFile, WritesIntegersAndTruthValues) {
    // No file exists yet, so the first write creates it. DoSale joins the [Main] section that
    // DoCall opened.
    ini.WriteInteger("Call", "One", -42);
    ini.WriteBool("Main", "DoCall", true);
    ini.WriteBool("Main", "DoSale", false);
    EXPECT_EQ(readAll(path()), "[Call]\nOne=-42\n[Main]\nDoCall=1\nDoSale=0\n");
}

TEST_F(IniFile, BothSpellingsOfTheExitEntryAreOneEntry) {
    writeAll(path(), "[Main]\nEndprogram=1\n");
    // The key is matched without regard to case, and the spelling already in the file stays.
    ini.WriteBool("Main", "EndProgram", false);
    EXPECT_EQ(readAll(path()), "[Main]\nEndprogram=0\n");
}

TEST_F(IniFile, RefusedWriteRaisesWithTheBareName) {
    TIniFile bad(profile, "/nonexistent-tillora/Sonquel.Ini");
    TIniFile bare(profile, settings::names::FileName);
    // Removed only after both objects exist, so that bare, too, fails when it writes and not when
    // it is built.
    std::filesystem::remove_all(dir.path());
    for (TIniFile* f : {&bad, &bare}) {
        try {
            f->WriteBool("Main", "DoCall", true);
            // Without this, a write that raised nothing would skip the checks in the handler and
            // pass.
            ADD_FAILURE() << "no error raised";
        } catch (const settings::EIniFileException& e) {
            // The message holds the name as the object was given it; the system's reason is kept
            // apart in detail().
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + f->FileName());
            EXPECT_STREQ(e.className(), "EIniFileException");
            EXPECT_FALSE(e.detail().empty());
        }
    }
}

} // namespace
