// The settings files and the environment, in order, and the lines they refuse.
#include "platform/base/config.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace config = platform::config;
using testsupport::TempDir;
using testsupport::writeAll;

namespace {

// The two files in a private directory, no TILLORA_ variable, restored afterwards.
class Config : public testing::Test {
protected:
    // Members are initialised in declaration order, and the paths below are built from dir and
    // home, so this order has to stay.
    TempDir dir;
    std::string system = dir.file("system.conf"), home = dir.file("home");
    std::string user = home + "/.config/tillora/tillora.conf";
    // A disengaged optional marks a variable that was not set, which TearDown has to unset again
    // rather than leave as an empty string.
    std::map<std::string, std::optional<std::string>> saved;

    // Creates the directory of the user's file but neither file, so a test that writes nothing
    // loads with both missing.
    void SetUp() override {
        std::filesystem::create_directories(home + "/.config/tillora");
        for (const char* name : {"TILLORA_SYSTEM_CONFIG", "HOME", "XDG_CONFIG_HOME",
                                 "TILLORA_PROFILE_DIR", "TILLORA_SPEAKER"}) {
            // The value is copied into saved before unsetenv, since the pointer from getenv need
            // not stay valid once the environment changes.
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("TILLORA_SYSTEM_CONFIG", system.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // Each call starts from a new Configuration, so a value left over from an earlier load cannot
    // pass for one that was read again.
    config::Configuration load() {
        config::Configuration c;
        const auto loaded = config::load(c);
        EXPECT_TRUE(loaded) << loaded.reason;
        return c;
    }
};

TEST_F(Config, EachLaterSourceOverridesTheEarlierOnes) {
    auto c = load();
    EXPECT_EQ(c.profileDirectory.value, config::defaultProfileDirectory());
    EXPECT_EQ(c.speaker.value, "auto");
    EXPECT_EQ(c.speaker.origin, "built-in default");
    // Comment lines count towards the line number: speaker stands on the third line, which the
    // origin below has to name.
    writeAll(system, "# terminal\nprofile-directory = /srv/pos\nspeaker = pcm\n");
    c = load();
    EXPECT_EQ(c.profileDirectory.value, "/srv/pos");
    EXPECT_EQ(c.speaker.origin, system + " line 3");
    // Also covers a key without blanks around its '=' and a leading ~, which expands to the HOME
    // that SetUp points at the private directory.
    writeAll(user, "profile-directory=~/.wine/drive_c/windows\n");
    c = load();
    EXPECT_EQ(c.profileDirectory.value, home + "/.wine/drive_c/windows");
    EXPECT_EQ(c.speaker.value, "pcm") << "the user's file leaves the speaker to the system's";
    ::setenv("TILLORA_SPEAKER", "none", 1);
    EXPECT_EQ(load().speaker.origin, "TILLORA_SPEAKER");
}

TEST_F(Config, BadLinesAreRefusedWithTheirFileAndLine) {
    struct Case {
        const char* content;
        const char* reason;
    };
    for (const auto& [content, reason] :
         {Case{"\ncolour = red\n", ":2: unknown key 'colour'"},
          Case{"speaker = log:x\n", ":1: 'log' takes no ':' argument"},
          Case{"profile-directory = here\n", ":1: profile-directory must be an absolute path"},
          Case{"words\n", ":1: expected 'key = value'"}}) {
        writeAll(system, content);
        config::Configuration c;
        const auto loaded = config::load(c);
        EXPECT_FALSE(loaded) << content;
        EXPECT_EQ(loaded.reason.find(system + reason), 0u) << loaded.reason;
    }
}

// A configuration management tool adds files of its own beside the terminal's: read after it, in
// the order of their names, before the user's; other names there are left alone.
TEST_F(Config, DropInFilesFollowTheTerminalsFileInNameOrder) {
    const std::string d = system + ".d";
    std::filesystem::create_directory(d);
    writeAll(system, "speaker = pcm\nprofile-directory = /srv/pos\n");
    // 20-shop.conf is written before 10-speaker.conf, so the order of creation differs from the
    // order of names. The .txt file holds a key that would be refused, so load() succeeds only if
    // that file is not read.
    writeAll(d + "/20-shop.conf", "speaker = none\n");
    writeAll(d + "/10-speaker.conf", "speaker = log\nvisual-cue = notification\n");
    writeAll(d + "/30-notes.txt", "colour = red\n");
    auto c = load();
    // Speaker goes from pcm to log to none as the files follow one another. The visual cue from
    // 10-speaker.conf survives because 20-shop.conf does not set it: overriding works key by key.
    EXPECT_EQ(c.speaker.value, "none");
    EXPECT_EQ(c.speaker.origin, d + "/20-shop.conf line 1");
    EXPECT_EQ(c.visualCue.value, "notification");
    EXPECT_EQ(c.profileDirectory.value, "/srv/pos");
    writeAll(user, "speaker = auto\n");
    EXPECT_EQ(load().speaker.value, "auto") << "the user's file comes after them";
}

// Every bad line of every file is named at once, so that one round of mending is enough.
TEST_F(Config, EveryBadLineIsNamed) {
    std::filesystem::create_directory(system + ".d");
    writeAll(system, "colour = red\nspeaker = log\nwords\n");
    writeAll(system + ".d/10-x.conf", "speaker = log:x\n");
    writeAll(user, "profile-directory = here\n");
    config::Configuration c;
    const auto loaded = config::load(c);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.reason, system +
                                 ":1: unknown key 'colour' (known: profile-directory, "
                                 "speaker, visual-cue)\n" +
                                 system + ":3: expected 'key = value', found 'words'\n" + system +
                                 ".d/10-x.conf:1: 'log' takes no ':' argument\n" + user +
                                 ":1: profile-directory must be an absolute path or start with ~/");
}

} // namespace
