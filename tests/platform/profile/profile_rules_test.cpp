// The profile service's text rules, as tables of (file before, call, result or file after).
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

using platform::profile::applyWrite;
using platform::profile::lookup;
using platform::profile::MaxFileSize;

namespace {

// One lookup in a file's text. An expected nullopt means that there is no such entry, which is not
// the same as an entry whose value is an empty string.
struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsWhatWindowsWouldFind) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(lookup(c.content, c.section, c.key), c.expected) << c.name;
}

// A std::string, so that + can join it to the literals in the tables. These are the three bytes of
// the byte-order mark in UTF-8.
const std::string bom = "\xEF\xBB\xBF";

// Some rows settle which of two entries counts: the first of two equal keys, and the first of two
// sections of one name, so B in the second [Main] is not found. Letter case is ignored for ASCII
// alone: \xC9 and \xE9 are the two cases of one letter in Latin-1, yet do not match. The tests are
// numbered because a test's name may not hold blanks or punctuation; the row's own name appears in
// the failure message.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileRead,
    testing::Values(
        ReadCase{"plain", "[Main]\nDoCall=1\n", "Main", "DoCall", "1"},
        ReadCase{"crlf", "[Main]\r\nDoCall=1\r\n", "Main", "DoCall", "1"},
        ReadCase{"lone cr", "[Main]\rDoCall=1\rDoSale=2", "Main", "DoSale", "2"},
        ReadCase{"case-insensitive names", "[mAIN]\ndocall=1\n", "Main", "DOCALL", "1"},
        ReadCase{"blanks around everything", " \t[ Main ] x\n\v DoCall \t=\t 7 \n", "Main",
                 "DoCall", "7"},
        ReadCase{"arguments stripped of spaces", "[Main]\nDoCall=1\n", " Main ", " DoCall ", "1"},
        ReadCase{"empty lines keep the section", "[Main]\n\n\nDoCall=1\n", "Main", "DoCall", "1"},
        ReadCase{"comment is no entry", "[Main]\n;DoCall=1\n", "Main", "DoCall", std::nullopt},
        ReadCase{"hash is not special", "[Main]\n#DoCall=1\n", "Main", "#DoCall", "1"},
        ReadCase{"line without = is no entry", "[Main]\nDoCall\n", "Main", "DoCall", std::nullopt},
        ReadCase{"entries above the first section", "DoCall=1\n[Main]\n", "Main", "DoCall",
                 std::nullopt},
        ReadCase{"only the first section of a name", "[Main]\nA=1\n[Other]\n[Main]\nB=2\n", "Main",
                 "B", std::nullopt},
        ReadCase{"first matching key", "[Main]\nA=1\na=2\n", "Main", "A", "1"},
        ReadCase{"section name without ]", "[Main\nA=1\n", "Main", "A", "1"},
        ReadCase{"value keeps further =", "[Main]\nA=b=c\n", "Main", "A", "b=c"},
        ReadCase{"double quotes removed", "[Main]\nA=\"x y\"\n", "Main", "A", "x y"},
        ReadCase{"single quotes removed", "[Main]\nA='x'\n", "Main", "A", "x"},
        ReadCase{"mixed quotes kept", "[Main]\nA='x\"\n", "Main", "A", "'x\""},
        ReadCase{"lone quote kept", "[Main]\nA=\"\n", "Main", "A", "\""},
        ReadCase{"empty value is empty, not missing", "[Main]\nA=\n", "Main", "A", ""},
        ReadCase{"byte-order mark skipped", bom + "[Main]\nA=1\n", "Main", "A", "1"},
        ReadCase{"non-ASCII bytes pass through", "[Main]\nA=\xE9t\xE9\n", "Main", "A", "\xE9t\xE9"},
        ReadCase{"non-ASCII letters compare exactly", "[Main]\n\xC9=1\n", "Main", "\xE9",
                 std::nullopt},
        ReadCase{"missing section", "[Other]\nA=1\n", "Main", "A", std::nullopt},
        ReadCase{"empty file", "", "Main", "A", std::nullopt}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(ProfileRead, CutsValuesAt65535Bytes) {
    // 70000 bytes are more than the 65535 that a lookup returns, so the rest must be cut.
    const std::string content = "[S]\nK=" + std::string(70000, 'v') + "\n";
    EXPECT_EQ(lookup(content, "S", "K")->size(), 65535u);
}

// Each line's break is looked for no further than it is: a file near the size limit whose lines
// end in a lone CR (as old Mac programs write) is read in one pass, not one pass per line (which
// took hours, and which ctest's timeout then ends).
TEST(ProfileRead, IsLinearWhateverTheLineBreaks) {
    for (const char* lineBreak : {"\r", "\n", "\r\n"}) {
        std::string content = "[Other]";
        content += lineBreak;
        const std::string line = std::string("K=v") + lineBreak;
        // The loop stops short of the limit to leave room for the last section. With two-byte
        // breaks that takes 18 bytes, well within the 64, so the text stays below the size limit.
        while (content.size() + line.size() < MaxFileSize - 64)
            content += line;
        // The entry stands at the very end, so a lookup has to pass all the lines before it.
        content += std::string("[Main]") + lineBreak + "DoSale=1" + lineBreak;
        // The failure message gives the break's first character as a number, since a bare CR or LF
        // would not be visible: 13 for "\r" and for "\r\n", 10 for "\n".
        EXPECT_EQ(lookup(content, "Main", "DoSale"), "1") << int(lineBreak[0]);
        // The value differs from the 1 in the text, so there is something to write; with the same
        // value applyWrite would return nullopt and this would fail.
        EXPECT_TRUE(applyWrite(content, "Main", "DoSale", "0"));
    }
}

// One write, as the text before and after it.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::optional<std::string> after; // nullopt: the file is left untouched
};

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    // The comparison tells "nothing to write" (nullopt) from a text that merely equals the old
    // one; a caller can then leave the file alone.
    EXPECT_EQ(applyWrite(c.before, c.section, c.key, c.value), c.after) << c.name;
}

// A replaced line is written anew: "  ENDPROGRAM = 1 " becomes "ENDPROGRAM=0", with the file's
// spelling of the key but without its blanks. "DoCall = 0" keeps its blanks, as its value is
// already 0 and nothing is written. A new key goes right after the section's last entry, or after
// the header if there is none, so comments and empty lines that follow stay below it. Line breaks
// are those the file already uses, and LF in a new one.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileWrite,
    testing::Values(WriteCase{"new file", "", "Main", "Endprogram", "0", "[Main]\nEndprogram=0\n"},
                    WriteCase{"replace keeps the file's spelling", "[Main]\n  ENDPROGRAM = 1 \n",
                              "Main", "EndProgram", "0", "[Main]\nENDPROGRAM=0\n"},
                    WriteCase{"same value leaves the file untouched", "[Main]\nDoCall = 0\n",
                              "Main", "DoCall", "0", std::nullopt},
                    WriteCase{"new key after the last entry, before comments",
                              "[Main]\nA=1\n; note\n\n[Call]\nOne=2\n", "Main", "B", "2",
                              "[Main]\nA=1\nB=2\n; note\n\n[Call]\nOne=2\n"},
                    WriteCase{"new key right after an empty section's header", "[Main]\n; c\n[X]\n",
                              "Main", "A", "1", "[Main]\nA=1\n; c\n[X]\n"},
                    WriteCase{"new key at an unterminated end", "[Main]\nA=1", "Main", "B", "2",
                              "[Main]\nA=1\nB=2\n"},
                    WriteCase{"replaced last line gets its line break", "[Main]\r\nA=1", "Main",
                              "A", "2", "[Main]\r\nA=2\r\n"},
                    WriteCase{"new section after a missing final break", "[Main]\nA=1", "Call",
                              "One", "5", "[Main]\nA=1\n[Call]\nOne=5\n"},
                    WriteCase{"crlf convention followed", "[Main]\r\nA=1\r\n", "Sale", "One", "5",
                              "[Main]\r\nA=1\r\n[Sale]\r\nOne=5\r\n"},
                    WriteCase{"cr convention followed", "[Main]\rA=1\r", "Main", "B", "2",
                              "[Main]\rA=1\rB=2\r"},
                    WriteCase{"byte-order mark kept", bom + "[Main]\nA=1\n", "Main", "A", "2",
                              bom + "[Main]\nA=2\n"},
                    WriteCase{"bytes above the first section kept", "junk\n[Main]\nA=1\n", "Main",
                              "A", "2", "junk\n[Main]\nA=2\n"},
                    WriteCase{"only the first section is written", "[Main]\nA=1\n[Main]\nB=1\n",
                              "Main", "B", "2", "[Main]\nA=1\nB=2\n[Main]\nB=1\n"},
                    WriteCase{"arguments stripped, value exact", "", " S ", " K ", " v ",
                              "[S]\nK= v \n"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// The rules are those of the reader: what it would take for another entry, another section or no
// name at all must not be written.
TEST(ProfileWrite, RefusesTextThatWouldForgeOtherEntries) {
    using platform::profile::checkWritable;
    EXPECT_TRUE(checkWritable("Main", "DoCall", "1"));
    // The line break would end the entry, and the rest would be read as an entry of its own,
    // Endprogram=1.
    EXPECT_FALSE(checkWritable("Main", "DoCall", "0\nEndprogram=1"));
    // Written at the start of a line, this key would be read as the header of a section Evil.
    EXPECT_FALSE(checkWritable("Main", "[Evil]", "1"));
    // The line would be A=B=1, which the reader splits at the first =, giving the key A and the
    // value B=1.
    EXPECT_FALSE(checkWritable("Main", "A=B", "1"));
    // The bracket inside the name would end the header's name too early.
    EXPECT_FALSE(checkWritable("Ma]in", "A", "1"));
    // Stripped of its spaces, the name is empty.
    EXPECT_FALSE(checkWritable("  ", "A", "1"));
}

// The reader strips tabs and vertical tabs from names; a name the writer keeps them on would be
// read as another entry, or as a section header.
TEST(ProfileWrite, RefusesNamesTheReaderWouldStrip) {
    using platform::profile::checkWritable;
    // The last name starts with a space, which is stripped from arguments and so does no harm by
    // itself; the tab behind it would then stand at the edge of the name.
    for (const char* name : {"\t[Call]", "Call\t", "\vKey", "Key\v", " \tKey"}) {
        // Each name is tried as a key and as a section, since the reader strips both.
        EXPECT_FALSE(checkWritable("Main", name, "1")) << "key " << name;
        EXPECT_FALSE(checkWritable(name, "Key", "1")) << "section " << name;
    }
    // Tabs inside a name are kept by the reader, so the name still matches. A value may have them
    // at its ends: that cannot turn it into another entry.
    EXPECT_TRUE(checkWritable("Ma\tin", "Do\tCall", "\t1\t")) << "inner blanks and values";
}

} // namespace
