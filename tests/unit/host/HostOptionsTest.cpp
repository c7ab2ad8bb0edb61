// The command line of fcl-restore: what each option sets, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/fcl-restore/HostOptions.h"

namespace {

using fclhost::HostOptions;
using fclhost::ParseOutcome;

struct Parsed {
    ParseOutcome outcome;
    HostOptions options;
    std::string message;
};

// Prepends the program name as argv[0], because parseHostOptions reads its arguments as main
// would. The vector is taken by value, so the caller's list is left unchanged, and it keeps every
// pointer alive for the whole call.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "fcl-restore");
    Parsed parsed;
    parsed.outcome =
        fclhost::parseHostOptions(static_cast<int>(args.size()), args.data(), &parsed.options, &parsed.message);
    return parsed;
}

// Checks every field against its default, so an option that starts set, or a default that moves,
// fails here and not only in the test for that option.
TEST(HostOptions, TheTwoDirectoriesAloneAskForTheWholeBackupWithDefaults) {
    Parsed p = parse({"/media", "/dest"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.message;
    EXPECT_EQ(p.options.mediaDir, "/media");
    EXPECT_EQ(p.options.destDir, "/dest");
    EXPECT_TRUE(p.options.paths.empty());
    EXPECT_EQ(p.options.stripLevel, 0u);
    EXPECT_FALSE(p.options.overwrite);
    EXPECT_FALSE(p.options.restart);
    EXPECT_FALSE(p.options.noSparse);
    EXPECT_EQ(p.options.mapFile, "");
    EXPECT_EQ(p.options.settingsFile, "");
    EXPECT_EQ(p.options.resultsDir, "");
    EXPECT_EQ(p.options.listen, "");
    EXPECT_EQ(p.options.progressSeconds, 0u);
    EXPECT_EQ(p.options.logLevel, fclhost::kDefaultLogLevel);
    // logLevelGiven stays false here even though logLevel holds kDefaultLogLevel, so the parse
    // tells an explicit level apart from the default.
    EXPECT_FALSE(p.options.logLevelGiven);
}

// Bare --progress means every 5 seconds and keeps the default log level. --progress-every without
// --log-level expects the level to be -1. An explicit --log-level wins over that, as the last case
// shows with 100 and 60. --log-level alone leaves progressSeconds at 0.
TEST(HostOptions, ProgressLinesAndTheLogLevel) {
    struct Case {
        std::vector<const char*> args;
        unsigned progressSeconds;
        int logLevel;
    };
    for (const Case& c :
         {Case{{"--progress"}, 5, fclhost::kDefaultLogLevel}, Case{{"--progress-every", "2"}, 2, -1},
          Case{{"--progress", "--progress-every=3"}, 3, -1}, Case{{"--log-level", "0"}, 0, 0},
          Case{{"--log-level=-1"}, 0, -1}, Case{{"--log-level", "100", "--progress-every", "60"}, 60, 100}}) {
        std::vector<const char*> args = c.args;
        args.push_back("/media");
        args.push_back("/dest");
        Parsed p = parse(args);
        ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.message;
        EXPECT_EQ(p.options.progressSeconds, c.progressSeconds) << c.args[0];
        EXPECT_EQ(p.options.logLevel, c.logLevel) << c.args[0];
        // Checked in every case: if --progress swallowed the next word as its value, mediaDir
        // would be "/dest" or an option, not "/media".
        EXPECT_EQ(p.options.mediaDir, "/media") << "--progress takes no value";
    }
}

TEST(HostOptions, EveryOptionReachesItsField) {
    Parsed p = parse({"--path", "/a/b/", "--path=/c", "--strip", "2", "--overwrite", "--restart", "--no-sparse",
                      "--map", "m.txt", "--settings", "s.ini", "--results", "r", "/media", "/dest"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.message;
    // "/a/b/" loses its trailing slash. The separate and "=" spellings of --path both append, in
    // the order given.
    EXPECT_EQ(p.options.paths, (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_EQ(p.options.stripLevel, 2u);
    EXPECT_TRUE(p.options.overwrite);
    EXPECT_TRUE(p.options.restart);
    EXPECT_TRUE(p.options.noSparse);
    EXPECT_EQ(p.options.mapFile, "m.txt");
    EXPECT_EQ(p.options.settingsFile, "s.ini");
    EXPECT_EQ(p.options.resultsDir, "r");
}

// Any number of trailing slashes are cut, but "/" stays "/", since cutting it would leave an empty
// path, which the refused cases reject.
TEST(HostOptions, TrailingSlashesOfSourcePathsGoButTheRootStays) {
    Parsed p = parse({"--path", "/a///", "--path", "/", "/media", "/dest"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.message;
    EXPECT_EQ(p.options.paths, (std::vector<std::string>{"/a", "/"}));
}

// Only these options may go with --listen. --path, --strip, --overwrite and --restart are refused
// with it, as the refused cases show.
TEST(HostOptions, ListenKeepsTheHostsOwnOptions) {
    Parsed p = parse({"--listen", "127.0.0.1:0", "--no-sparse", "--results", "/r", "/media", "/dest"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.message;
    EXPECT_EQ(p.options.listen, "127.0.0.1:0");
    EXPECT_TRUE(p.options.noSparse);
}

TEST(HostOptions, HelpIsTheUsageWithTheNamesOfValues) {
    Parsed p = parse({"--help"});
    EXPECT_EQ(p.outcome, ParseOutcome::Help);
    EXPECT_NE(p.message.find("Usage: fcl-restore [options] MEDIA_DIR DEST_DIR"), std::string::npos);
    for (const char* shown : {"--no-sparse", "--strip N", "--path PATH", "--map FILE", "--settings FILE",
                              "--results DIR", "--listen ADDR", "--log-level LEVEL", "--version"}) {
        EXPECT_NE(p.message.find(shown), std::string::npos) << shown << "\n" << p.message;
    }
    // Each value is shown by name, such as "--strip N", never by a generic " arg " placeholder.
    EXPECT_EQ(p.message.find(" arg "), std::string::npos) << p.message;
}

TEST(HostOptions, VersionIsOneLine) {
    // --version wins even with a single operand, which on its own would be refused with "DEST_DIR
    // is required".
    Parsed p = parse({"--version", "/media"});
    EXPECT_EQ(p.outcome, ParseOutcome::Version);
    // rfind with position 0 is a prefix test: it returns 0 only when the message starts with
    // "fcl-restore ".
    EXPECT_EQ(p.message.rfind("fcl-restore ", 0), 0u) << p.message;
    EXPECT_EQ(p.message.find('\n'), std::string::npos) << p.message;
}

// One refused command line. says is a part the error message must contain, not the whole message.
struct Refused {
    const char* name;
    std::vector<const char*> args;
    const char* says;
};

class HostOptionsRefused : public ::testing::TestWithParam<Refused> {};

// One line saying what is wrong; the usage is for --help.
TEST_P(HostOptionsRefused, WithAReasonInOneLine) {
    Parsed p = parse(GetParam().args);
    EXPECT_EQ(p.outcome, ParseOutcome::Error);
    EXPECT_NE(p.message.find(GetParam().says), std::string::npos) << p.message;
    // A refusal is a single line; the usage text appears only for --help.
    EXPECT_EQ(p.message.find('\n'), std::string::npos) << p.message;
}

// The name lambda becomes the test name suffix, so each name must be a valid identifier and unique
// among the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsRefused,
    ::testing::Values(
        Refused{"NoPaths", {}, "MEDIA_DIR and DEST_DIR are both required"},
        Refused{"OnlyMedia", {"/media"}, "DEST_DIR is required"},
        Refused{"ThirdPath", {"/media", "/dest", "/third"}, "too many operands: give MEDIA_DIR and DEST_DIR only"},
        Refused{"UnknownOption", {"--bogus", "/media", "/dest"}, "bogus"},
        // A long option is taken only when spelled whole.
        Refused{"PrefixOfListen", {"--list", "/tmp/s", "/media", "/dest"}, "unrecognised option '--list'"},
        Refused{
            "PrefixOfProgressEvery", {"--progress-e", "3", "/media", "/dest"}, "unrecognised option '--progress-e'"},
        Refused{"StripNotANumber", {"--strip", "two", "/media", "/dest"}, "strip"},
        Refused{"StripNegative", {"--strip", "-1", "/media", "/dest"}, "strip"},
        Refused{"StripTooLarge", {"--strip", "99999999999999999999999", "/media", "/dest"}, "strip"},
        Refused{"StripEmpty", {"--strip", "", "/media", "/dest"}, "strip"},
        Refused{"RelativePath", {"--path", "relative/p", "/media", "/dest"}, "absolute path"},
        Refused{"EmptyPath", {"--path", "", "/media", "/dest"}, "absolute path"},
        Refused{"EmptyResults", {"--results", "", "/media", "/dest"}, "--results must not be empty"},
        Refused{"EmptyMap", {"--map", "", "/media", "/dest"}, "--map must not be empty"},
        Refused{"EmptyMedia", {"", "/dest"}, "MEDIA_DIR must not be empty"},
        Refused{"EmptyDest", {"/media", ""}, "DEST_DIR must not be empty"},
        Refused{"ListenWithPath", {"--listen", "/s", "--path", "/a", "/media", "/dest"}, "--path cannot be used"},
        Refused{"ListenWithStrip", {"--listen", "/s", "--strip", "1", "/media", "/dest"}, "--strip cannot be used"},
        Refused{
            "ListenWithOverwrite", {"--listen", "/s", "--overwrite", "/media", "/dest"}, "--overwrite cannot be used"},
        Refused{"ListenWithRestart", {"--listen", "/s", "--restart", "/media", "/dest"}, "--restart cannot be used"},
        Refused{"ListenNeitherPathNorPort", {"--listen", "bogus", "/media", "/dest"}, "neither a path nor an address"},
        Refused{"ListenNotLoopback", {"--listen", "[::2]:7", "/media", "/dest"}, "not a loopback address"},
        Refused{"ListenNoPort", {"--listen", "[::1]", "/media", "/dest"}, "needs its port"},
        Refused{"OverwriteWithValue", {"--overwrite=yes", "/media", "/dest"}, "overwrite"},
        Refused{"LogLevelBelowErrors", {"--log-level", "-2", "/media", "/dest"}, "--log-level must be"},
        Refused{"LogLevelTooHigh", {"--log-level", "101", "/media", "/dest"}, "--log-level must be"},
        Refused{"LogLevelNotANumber", {"--log-level", "x", "/media", "/dest"}, "--log-level must be"},
        Refused{"ProgressEveryZeroSeconds", {"--progress-every", "0", "/media", "/dest"}, "--progress-every must be"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

}  // namespace
