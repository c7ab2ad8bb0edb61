// The settings file the host writes for a job, read back as the job reads it.
#include <gtest/gtest.h>

#include "platform/settings/IniDocument.h"
#include "platform/settings/SettingsFile.h"
#include "platform/tasks/EvTask.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/HostSettings.h"

namespace {

using fclhost::SettingsChoice;

// Composes the settings text for a choice and parses it back the way the job reads it; a failed
// compose is an EXPECT rather than an ASSERT, so the test still runs its value checks and the
// reason is printed.
wzsettings::IniDocument composed(const SettingsChoice& choice) {
    std::string text, why;
    EXPECT_TRUE(fclhost::composeSettings(choice, &text, &why)) << why;
    return wzsettings::IniDocument::parse(text);
}

// "(absent)" stands in for a missing key, so a single EXPECT_EQ checks both whether a key is there
// and what it holds.
std::string valueOf(const wzsettings::IniDocument& document, const char* section, const char* key) {
    const std::string* value = document.find(section, key);
    return value != nullptr ? *value : "(absent)";
}

// What a plain restore needs, as tar -x and rsync -a do it: holes, FIFOs and device nodes, and, for a user who is
// not root, the items of other owners restored as the user's.
TEST(HostSettings, TheDefaultsRestoreEverythingAPlainRestoreExpects) {
    // Only whether the job runs as root changes between the two runs: as root no ignoreChownErrors
    // key is written, and as another user it is "2".
    struct Case {
        bool asRoot;
        const char* ignoreChownErrors;
    };
    for (const Case& c : {Case{true, "(absent)"}, Case{false, "2"}}) {
        SettingsChoice choice;
        choice.asRoot = c.asRoot;
        wzsettings::IniDocument document = composed(choice);
        EXPECT_EQ(valueOf(document, "FileSystemAgent", "isRestoreAsSparseFile"), "y");
        EXPECT_EQ(valueOf(document, "FileSystemAgent", "nCreateRawDeviceOnRestore"), "1");
        EXPECT_EQ(valueOf(document, "FileSystemAgent", "ignoreChownErrors"), c.ignoreChownErrors) << c.asRoot;
        // Sockets are not among what a plain restore turns on, so the defaults must not name
        // nRestoreSockets at all.
        EXPECT_EQ(valueOf(document, "FileSystemAgent", "nRestoreSockets"), "(absent)");
        EXPECT_EQ(valueOf(document, "JobOptions", "xml"), "<TMMsg_JobOption/>");
        EXPECT_EQ(valueOf(document, "GlobalParams", "UpdateRecoverySec.29"), "1");
        // With no mapping file chosen, TaskOptions key "1" must not appear.
        EXPECT_EQ(valueOf(document, "TaskOptions", "1"), "(absent)");
    }
}

// noSparse only turns isRestoreAsSparseFile from "y" to "n"; the job options stay the same empty
// element as in the defaults.
TEST(HostSettings, NoSparseWritesHolesAsZeros) {
    SettingsChoice choice;
    choice.noSparse = true;
    wzsettings::IniDocument document = composed(choice);
    EXPECT_EQ(valueOf(document, "FileSystemAgent", "isRestoreAsSparseFile"), "n");
    EXPECT_EQ(valueOf(document, "JobOptions", "xml"), "<TMMsg_JobOption/>");
}

TEST(HostSettings, AMappingFileIsTaskOptionOne) {
    SettingsChoice choice;
    // The path goes into TaskOptions "1" exactly as given, inner space included.
    choice.mapFile = "/maps/my map.txt";
    EXPECT_EQ(valueOf(composed(choice), "TaskOptions", "1"), "/maps/my map.txt");
}

// A settings file adds to the defaults key by key: what it names wins, what it does not name keeps the default, and
// the command line wins over both.
TEST(HostSettings, TheUsersFileAddsToTheDefaultsAndTheCommandLineWins) {
    fcltest::ScratchDir scratch("hostsettings");
    // The file sets a key before any section, overrides a default (nCreateRawDeviceOnRestore to
    // 0), adds a key the defaults lack, and names a mapping file; the spaces around "=" are not
    // part of the values read back.
    fcltest::writeFile(scratch / "user.ini",
                       "nTopLevel = 3\n[FileSystemAgent]\nnCreateRawDeviceOnRestore = 0\nnSeekMarkerBatchSize = 17\n"
                       "[TaskOptions]\n1 = /old/map");
    SettingsChoice choice;
    choice.userFile = scratch / "user.ini";
    // Not root, so the default ignoreChownErrors "2" must also appear next to the file's keys.
    choice.asRoot = false;
    wzsettings::IniDocument plain = composed(choice);
    EXPECT_EQ(valueOf(plain, "", "nTopLevel"), "3") << "a key before any section stays in none";
    EXPECT_EQ(valueOf(plain, "FileSystemAgent", "nSeekMarkerBatchSize"), "17");
    EXPECT_EQ(valueOf(plain, "FileSystemAgent", "nCreateRawDeviceOnRestore"), "0") << "the file's own value";
    EXPECT_EQ(valueOf(plain, "FileSystemAgent", "isRestoreAsSparseFile"), "y") << "a default the file leaves";
    EXPECT_EQ(valueOf(plain, "FileSystemAgent", "ignoreChownErrors"), "2");
    EXPECT_EQ(valueOf(plain, "JobOptions", "xml"), "<TMMsg_JobOption/>");
    EXPECT_EQ(valueOf(plain, "TaskOptions", "1"), "/old/map");

    // A new user file replaces the first one, so nCreateRawDeviceOnRestore goes back to the
    // default "1"; noSparse and mapFile on the command line beat the file's "y" and any earlier
    // map.
    fcltest::writeFile(scratch / "sparse.ini", "[FileSystemAgent]\nisRestoreAsSparseFile = y\n");
    choice.userFile = scratch / "sparse.ini";
    choice.noSparse = true;
    choice.mapFile = "/new/map";
    wzsettings::IniDocument overridden = composed(choice);
    EXPECT_EQ(valueOf(overridden, "FileSystemAgent", "isRestoreAsSparseFile"), "n");
    EXPECT_EQ(valueOf(overridden, "FileSystemAgent", "nCreateRawDeviceOnRestore"), "1");
    EXPECT_EQ(valueOf(overridden, "TaskOptions", "1"), "/new/map");
}

// A value the warnings name is passed over as if the key were absent: the default follows it, and a yes or no read by
// its first letter, which "maybe" would turn off, is a no without one.
TEST(HostSettings, AValueNotOfItsKeysFormIsPassedOverAsIfAbsent) {
    fcltest::ScratchDir scratch("hostsettings");
    // Three values are of the wrong form ("maybe" and "on" for yes-or-no keys, "yes" for a
    // number); nRestoreSockets = 1 is well formed and kept.
    fcltest::writeFile(scratch / "user.ini",
                       "[FileSystemAgent]\nisRestoreAsSparseFile = maybe\npreventStickyBeforeWrite = on\n"
                       "nCreateRawDeviceOnRestore = yes\nnRestoreSockets = 1\n");
    SettingsChoice choice;
    choice.userFile = scratch / "user.ini";
    std::vector<std::string> warnings;
    std::string text, why;
    ASSERT_TRUE(fclhost::composeSettings(choice, &text, &why, &warnings)) << why;
    // One warning for each of the three badly formed values, and none for the good one.
    EXPECT_EQ(warnings.size(), 3u);
    const wzsettings::IniDocument document = wzsettings::IniDocument::parse(text);
    EXPECT_EQ(valueOf(document, "FileSystemAgent", "isRestoreAsSparseFile"), "y");
    // "on" is passed over, so the composed file holds "n" for this key.
    EXPECT_EQ(valueOf(document, "FileSystemAgent", "preventStickyBeforeWrite"), "n");
    EXPECT_EQ(valueOf(document, "FileSystemAgent", "nCreateRawDeviceOnRestore"), "1");
    EXPECT_EQ(valueOf(document, "FileSystemAgent", "nRestoreSockets"), "1") << "a value of its form stays";

    // The command-line choice still wins when the file's own value for that key was passed over.
    choice.noSparse = true;
    EXPECT_EQ(valueOf(composed(choice), "FileSystemAgent", "isRestoreAsSparseFile"), "n");
}

// What the engine reads of the restore task's "overwriteFiles" option from a settings file.
std::string overwriteFilesIn(const std::string& settingsFile) {
    // The platform reads options from the settings file set here; it is reset to "" afterwards so
    // later tests do not read this scratch file.
    wzplatform::setSettingsFile(settingsFile);
    bool value = false;
    // getOptionBool returning 0 means the key was found and value was filled in.
    const bool read = EvRstTask(1, 0, nullptr, false).getOptionBool(0x67d7f74f, value) == 0;
    wzplatform::setSettingsFile("");
    // Three outcomes: the key was not read, read as true, or read as false.
    return !read ? "(absent)" : value ? "true" : "false";
}

TEST(HostSettings, TheOverwriteChoiceWinsOverTheUsersFileAndALaterChoiceOverBoth) {
    fcltest::ScratchDir scratch("hostsettings");
    // The user file sets the same option id that overwriteFilesIn reads, to true, so the test can
    // see whether the overwrite choice overrides it.
    fcltest::writeFile(scratch / "user.ini", "[RestoreTask]\n0x67d7f74f = true\n");
    // All four pairs of user file and overwrite choice; the SCOPED_TRACE names the pair in any
    // failure.
    for (const bool userFile : {false, true}) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(userFile ? "user file" : "defaults") + (overwrite ? ", overwrite" : ""));
            SettingsChoice choice;
            choice.userFile = userFile ? scratch / "user.ini" : "";
            choice.overwrite = overwrite;
            std::string text, why;
            ASSERT_TRUE(fclhost::composeSettings(choice, &text, &why)) << why;
            const std::string settings = scratch / "settings.ini";
            fcltest::writeFile(settings, text);
            // Even when overwrite is false and the user file says true, the composed file yields
            // "false": the composed choice is always written and wins over the user file.
            EXPECT_EQ(overwriteFilesIn(settings), overwrite ? "true" : "false");
            // Appending the opposite choice to the written file must take effect, so a later entry
            // wins over the one composed earlier.
            ASSERT_TRUE(fclhost::appendOverwriteChoice(settings, !overwrite, &why)) << why;
            EXPECT_EQ(overwriteFilesIn(settings), overwrite ? "false" : "true") << "the choice made later";
        }
    }
    std::string why;
    // Appending to a file that does not exist fails, and the reason names that file.
    EXPECT_FALSE(fclhost::appendOverwriteChoice(scratch / "none.ini", true, &why));
    EXPECT_NE(why.find("none.ini"), std::string::npos) << why;
}

TEST(HostSettings, RefusesWhatCannotBeUsed) {
    fcltest::ScratchDir scratch("hostsettings");
    std::string text, why;
    SettingsChoice missing;
    // A user file that is missing is refused, and the reason names it.
    missing.userFile = scratch / "none.ini";
    EXPECT_FALSE(fclhost::composeSettings(missing, &text, &why));
    EXPECT_NE(why.find("none.ini"), std::string::npos) << why;

    SettingsChoice directory;
    // A directory given as the user file is refused as well.
    directory.userFile = scratch.path();
    EXPECT_FALSE(fclhost::composeSettings(directory, &text, &why));

    // Each name holds a line break or has whitespace at one end; in "key = value" lines a break
    // would split the value and edge whitespace would be lost on reading back, so each is refused
    // with a reason that names the mapping file.
    for (const char* name : {"/a\nb", "/a\rb", " /lead", "/trail\t"}) {
        SettingsChoice map;
        map.mapFile = name;
        why.clear();
        EXPECT_FALSE(fclhost::composeSettings(map, &text, &why)) << name;
        EXPECT_NE(why.find("mapping file"), std::string::npos) << why;
    }
}

}  // namespace

// Keys of the sections the host knows that the job would pass over as absent are named with their line; other
// sections, comments, and keys in the form they are read in pass.
TEST(HostSettings, KeysTheJobWouldPassOverAreNamedWithTheirLine) {
    // Expected warnings are compared as prefixes, so only the start of each message, with its
    // file, line, section and key, is fixed.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> warnings;
    } cases[] = {
        {"known keys in their forms",
         "[FclRestore]\nnKeepJobResults = 0x10\nnLogLevel = -1\n[FileSystemAgent]\n= 900\n"
         "nReplicateHadoopExtentsAfterConcat = yes\nisRestoreAsSparseFile = No\npreventStickyBeforeWrite = Y\n",
         {}},
        {"a misspelt key",
         "[FclRestore]\n\nnKeepJobResult = 3\n",
         {"f.ini:3: [FclRestore] nKeepJobResult: no such key"}},
        {"a key of another case",
         "[FileSystemAgent]\nnrestoresockets = 1\n",
         {"f.ini:2: [FileSystemAgent] nrestoresockets: no such key"}},
        {"not a number",
         "\xEF\xBB\xBF[FileSystemAgent]\r\nnRestoreSockets = one\r\n",
         {"f.ini:2: [FileSystemAgent] nRestoreSockets: \"one\" is not a number"}},
        {"not a yes or no",
         "[FileSystemAgent]\nnReplicateHadoopExtentsAfterConcat = maybe\n",
         {"f.ini:2: [FileSystemAgent] nReplicateHadoopExtentsAfterConcat: \"maybe\" is not a yes or no"}},
        // Read by its first letter: "maybe", "true" and "1" would be a no; "yes please" is the yes it says.
        {"not a yes or no read by its first letter",
         "[FileSystemAgent]\nisRestoreAsSparseFile = maybe\npreventStickyBeforeWrite = true\n"
         "preventStickyBeforeWrite = 1\nisRestoreAsSparseFile = yes please\n",
         {"f.ini:2: [FileSystemAgent] isRestoreAsSparseFile: \"maybe\" is not a yes or no (one that begins with y or "
          "n), so the key is ignored",
          "f.ini:3: [FileSystemAgent] preventStickyBeforeWrite: \"true\" is not a yes or no",
          "f.ini:4: [FileSystemAgent] preventStickyBeforeWrite: \"1\" is not a yes or no"}},
        {"other sections and lines", "nKeep = 1\n[Vornak]\nnAnything = x\n; [FclRestore]\n[FclRestore\nbad = 1\n", {}},
        {"a section named twice",
         "[FclRestore]\nnKeepJobResults = 2\n[Other]\n[FclRestore]\nnKeep = 1\n",
         {"f.ini:5: [FclRestore] nKeep: no such key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "f.ini" is only the name used in the messages; the text is checked as given, without
        // reading any file.
        const std::vector<std::string> warnings = fclhost::settingsWarnings("f.ini", c.text);
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            // rfind(expected, 0) == 0 tests that the warning begins with the expected text.
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        }
    }
}
