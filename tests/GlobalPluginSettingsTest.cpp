/*
 * These tests check the global plugin settings, which create a JSON file under "plugin_settings"
 * from the registered defaults and recover from unreadable files by logging, keeping the bad file
 * beside the original and rewriting the defaults. They also check that only registered members are
 * written back, and that listeners hear both the object's own writes and rewrites made by another
 * process. Every test calls initialise first, then addProperties, then registers listeners.
 * SettingsFixture gives each test its own temporary .json path, and WatchedSettings adds a
 * settings object whose listener records every value it sees.
 */
#include <gtest/gtest.h>

#include "kit/GlobalPluginSettings.h"
#include "support/CapturingLogger.h"
#include "support/TestHelpers.h"

namespace
{
struct SettingsFixture : ::testing::Test
{
    // The first test expects this path to hold no file yet, so the settings object must create it.
    juce::TemporaryFile temp { ".json" };
    juce::File file = temp.getFile();
};

/** Settings on the fixture's file with "link_enabled", keeping every value its listener hears. */
struct WatchedSettings : SettingsFixture
{
    void SetUp() override
    {
        settings.initialise (file, 5);
        settings.addProperties ({ { "link_enabled", false } });
        // The listener reads the stored value back instead of using its argument, so heard records
        // what the object holds at the moment of notification.
        settings.addPropertyListener ("link_enabled", &owner, [this] (const juce::String&) { heard.push_back (settings.getBoolProperty ("link_enabled")); });
    }

    kit::GlobalPluginSettings settings;
    std::vector<bool> heard;
    // Only the address matters: it identifies the listener so that removePropertyListeners can
    // drop it later.
    int owner = 0;
};
} // namespace

TEST_F (SettingsFixture, aMissingFileIsCreatedWithTheRegisteredDefaults)
{
    kit::GlobalPluginSettings settings;
    settings.initialise (file, 5);
    settings.addProperties ({ { "link_enabled", false } });
    const auto json = nlohmann::json::parse (file.loadFileAsString().toStdString());
    // The whole document is compared, so the registered default must be the file's only content.
    EXPECT_EQ (json, nlohmann::json::parse (R"({"plugin_settings":{"link_enabled":false}})"));
    EXPECT_FALSE (settings.getBoolProperty ("link_enabled"));

    // A second initialise is ignored.
    juce::TemporaryFile other (".json");
    // A second initialise must not move the object to the other file.
    settings.initialise (other.getFile(), 5);
    EXPECT_EQ (settings.getSettingsFile(), file);
}

TEST_F (SettingsFixture, badFilesAreLoggedKeptBesideAndNeverThrow)
{
    // This builds a value of depth '[' characters followed by depth ']' characters; for example,
    // depth 2 gives {"plugin_settings":{"x":[[]]}}.
    const auto nested = [] (const char* key, int depth) {
        return "{\"plugin_settings\":{\"" + std::string (key) + "\":" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') + "}}";
    };
    // A readable document with a value of the wrong type, or an empty file, still logs the failure
    // but leaves no kept copy; every other case keeps one.
    const struct
    {
        const char* what;
        std::string text;
        bool kept; // an unreadable file is moved aside before the defaults replace it
    } cases[] {
        { "not json", "{ this is not json", true },
        { "not an object", "[1, 2, 3]", true },
        { "member missing", R"({"other":{}})", true },
        { "member of wrong type", R"({"plugin_settings":5})", true },
        { "value of wrong type", R"({"plugin_settings":{"link_enabled":"yes"}})", false },
        { "empty", "", false },
        { "an unknown member nested 200,000 deep", nested ("x", 200000), true },
        { "the known member nested 10,000 deep", nested ("link_enabled", 10000), true },
        { "nested one level beyond the limit", nested ("x", kit::GlobalPluginSettings::maxDepth - 1), true },
        { "larger than any settings file", R"({"plugin_settings":{"x":")" + std::string ((size_t) kit::GlobalPluginSettings::maxFileBytes, 'x') + "\"}}", true },
    };
    const auto folder = file.getParentDirectory();
    // Kept copies are named after the settings file plus ".unreadable" and any suffix.
    const auto keptPattern = file.getFileName() + ".unreadable*";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Copies left by earlier cases are deleted so that the count below reflects only this
        // case.
        for (auto& old : folder.findChildFiles (juce::File::findFiles, false, keptPattern))
            old.deleteFile();
        ASSERT_TRUE (file.replaceWithText (c.text));
        CapturingLogger log;
        kit::GlobalPluginSettings settings;
        EXPECT_NO_THROW ({
            settings.initialise (file, 5);
            settings.addProperties ({ { "link_enabled", false } });
        });
        EXPECT_FALSE (settings.getBoolProperty ("link_enabled"));
        // Exactly one failure line is expected per case, even for the cases that keep no copy.
        EXPECT_EQ (log.countOf ("Unable to load config from file: " + file.getFullPathName()), 1);

        // The file now holds the defaults, small; the user's file is kept beside it and the log
        // says where.
        EXPECT_EQ (nlohmann::json::parse (file.loadFileAsString().toStdString(), nullptr, false),
                   nlohmann::json::parse (R"({"plugin_settings":{"link_enabled":false}})"));
        const auto kept = folder.findChildFiles (juce::File::findFiles, false, keptPattern);
        ASSERT_EQ (kept.size(), c.kept ? 1 : 0);
        if (c.kept)
        {
            // The kept copy must match the bad text byte for byte, including the 10,000-deep and
            // oversized inputs.
            EXPECT_TRUE (kept[0].loadFileAsString().toStdString() == c.text);
            EXPECT_EQ (log.countOf ("The unreadable settings file was kept as: " + kept[0].getFullPathName()), 1);
        }
    }
}

TEST_F (SettingsFixture, onlyRegisteredMembersAreKeptAndWrittenBack)
{
    // Another program's members, one large, and our own value from before it was registered.
    const std::string big ((size_t) 100000, 'x');
    // The file holds an unregistered 100,000-character string and an unregistered nested list,
    // next to a stored true for the member registered afterwards.
    ASSERT_TRUE (file.replaceWithText (R"({"plugin_settings":{"link_enabled":true,"other":")" + big + R"(","list":[[1,2],[3]]}})"));
    kit::GlobalPluginSettings settings;
    settings.initialise (file, 5);
    settings.addProperties ({ { "link_enabled", false } });
    EXPECT_TRUE (settings.getBoolProperty ("link_enabled"));
    // Unregistered members read as null, although they are present in the file.
    EXPECT_TRUE (settings.getProperty ("other").is_null());

    settings.setProperty ("link_enabled", false);
    EXPECT_EQ (nlohmann::json::parse (file.loadFileAsString().toStdString()), nlohmann::json::parse (R"({"plugin_settings":{"link_enabled":false}})"));
    // After the write-back the unregistered members are gone, which shrinks the file from over
    // 100,000 bytes to under 100.
    EXPECT_LT (file.getSize(), 100);
}

TEST_F (WatchedSettings, aChangeMadeByAnotherProcessReachesTheListeners)
{
    // Another process rewrites the file (its modification time moves on).
    ASSERT_TRUE (file.replaceWithText (R"({"plugin_settings":{"link_enabled":true}})"));
    // The modification time is pushed ahead so that a check based on the file's time sees it as
    // newer.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (2));
    settings.checkForFileChange();
    EXPECT_EQ (heard, std::vector<bool> { true });

    // Unchanged file: nothing to tell. A value of the wrong type: ignored.
    settings.checkForFileChange();
    // The value 1 is a JSON number, not a boolean, so it is rejected: nothing is heard and the
    // stored true remains.
    ASSERT_TRUE (file.replaceWithText (R"({"plugin_settings":{"link_enabled":1}})"));
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (4));
    settings.checkForFileChange();
    EXPECT_EQ (heard, std::vector<bool> { true });
    EXPECT_TRUE (settings.getBoolProperty ("link_enabled"));

    // Our own write tells the listeners and reaches the file.
    settings.setProperty ("link_enabled", false);
    EXPECT_EQ (heard, (std::vector<bool> { true, false }));
    EXPECT_EQ (nlohmann::json::parse (file.loadFileAsString().toStdString())["plugin_settings"]["link_enabled"], false);

    // Once the owner's listeners are removed, later writes still happen but are no longer
    // recorded.
    settings.removePropertyListeners (&owner);
    settings.setProperty ("link_enabled", true);
    EXPECT_EQ (heard.size(), 2u);
}

// Two writes within the same second can leave the modification time unchanged, so detection must
// also notice that the content differs.
TEST_F (WatchedSettings, aRewriteInTheSameSecondAsOurOwnWriteIsNoticed)
{
    settings.setProperty ("link_enabled", true);
    const auto ourWrite = file.getLastModificationTime();

    // Another instance switches it back at once; the file's time does not move.
    ASSERT_TRUE (file.replaceWithText (R"({"plugin_settings":{"link_enabled":false}})"));
    // The time is set back to our own write's time, so only the content shows the change.
    file.setLastModificationTime (ourWrite);
    settings.checkForFileChange();
    EXPECT_EQ (heard, (std::vector<bool> { true, false }));
    EXPECT_FALSE (settings.getBoolProperty ("link_enabled"));

    // The same text again, with a new time, is no change.
    file.setLastModificationTime (ourWrite + juce::RelativeTime::seconds (3));
    settings.checkForFileChange();
    EXPECT_EQ (heard.size(), 2u);
}
