// The lexical check of destination names: what normalising keeps, and which names leave their base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/PathSafety.h"
#include "platform/log/LogWriter.h"
#include "protocol/CXFileHeader.h"

namespace {

struct NormaliseCase {
    const char* path;
    const char* normal;
    bool safe;
};

TEST(NormaliseItemPath, CollapsesSeparatorsAndDotsAndFindsClimbs) {
    const NormaliseCase cases[] = {
        {"", "", true},
        {"/", "/", true},
        {"//", "/", true},
        {"/./", "/", true},
        {".", "", true},
        {"/a//b///c", "/a/b/c", true},
        {"/a/./b/.", "/a/b", true},
        {"/a/b/", "/a/b/", true},
        {"/a/b//", "/a/b/", true},
        {"a//b/", "a/b/", true},
        {"./a", "a", true},
        {"/a/.../b", "/a/.../b", true},
        {"/a/.b/.c", "/a/.b/.c", true},
        {"/.", "/", true},
        {"a/", "a/", true},
        {"/a/b/./", "/a/b/", true},
        {"/a/..b/c..", "/a/..b/c..", true},
        {"/a/..\\..\\b", "/a/..\\..\\b", true},
        {"/a/../b", "/a/../b", false},
        {"..", "..", false},
        {"a/../../x", "a/../../x", false},
        {"/a/b/..", "/a/b/..", false},
        {"//..//x", "/../x", false},
    };
    for (const NormaliseCase& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(normaliseItemPath(path), c.safe) << c.path;
        EXPECT_EQ(path, c.normal) << c.path;
    }
}

struct DestinationCase {
    const char* name;
    const char* base;
    const char* normal;  // null: refused
};

TEST(CheckItemDestination, RefusesNamesThatLeaveTheirBase) {
    const DestinationCase cases[] = {
        {"/r/x", "/r", "/r/x"},
        {"/r", "/r", "/r"},
        {"/r/", "/r", "/r/"},
        {"/r//x/./y", "/r/", "/r/x/y"},
        {"/rx", "/r", nullptr},
        {"/r/../x", "/r", nullptr},
        {"/other/x", "/r", nullptr},
        {"/anything", "/", "/anything"},
        {"/anything/../x", "", nullptr},
        {"relative/x", "", "relative/x"},
        {"r/x", "r", "r/x"},
        {"/r/x", "r", nullptr},
        // A base that is not normal is compared in its normal form; one that normalises to nothing holds nothing.
        {"/r/x", "/r/./", "/r/x"},
        {"/r/x", "//r", "/r/x"},
        {"x", ".", nullptr},
        // Names that begin with their base, whatever follows it.
        {"/r/x/./y", "/r", "/r/x/y"},
        {"/r//x", "/r", "/r/x"},
        {"/r/x/..", "/r", nullptr},
        {"/r/", "/r", "/r/"},
        {"/r/x", "/r/", "/r/x"},
        {"/r", "/r/", "/r"},
        {"/", "/", "/"},
        {"/r/.x/..y", "/r", "/r/.x/..y"},
        {"r", "r", "r"},
    };
    for (const DestinationCase& c : cases) {
        // A base that is normal already gives the same answers through the check that takes it as it is.
        const bool normalBase = isNormalItemPath(c.base);
        for (const bool asNormal : {false, true}) {
            if (asNormal && !normalBase) {
                continue;
            }
            std::string name = c.name;
            wzlog::ScopedCapture capture;
            try {
                if (asNormal) {
                    checkItemDestinationNormalBase(name, c.base);
                } else {
                    checkItemDestination(name, c.base);
                }
                EXPECT_NE(c.normal, nullptr) << c.name << " under " << c.base;
                if (c.normal != nullptr) {
                    EXPECT_EQ(name, c.normal);
                }
            } catch (const ClExceptError& error) {
                EXPECT_EQ(c.normal, nullptr) << c.name << " under " << c.base;
                EXPECT_EQ(error.getErrCode(), 0x1700003e);
                EXPECT_TRUE(capture->contains("the item is not restored"));
            }
        }
    }
}

// The check of a normal base answers every name as the full check does: the same name, or the same refusal. Every name
// of up to seven characters of '/', '.' and 'a' is tried under bases of each form.
TEST(CheckItemDestination, ANormalBaseGivesTheAnswersOfTheFullCheck) {
    const char* const bases[] = {"/", "/a", "/a/", "/a/a", "a", "a/", "/.a", "/a..", "/aa"};
    std::vector<std::string> names = {""};
    for (size_t first = 0; first < names.size() && names[first].size() < 7; ++first) {
        for (const char c : {'/', '.', 'a'}) {
            names.push_back(names[first] + c);
        }
    }
    auto answer = [](void (*check)(std::string&, const std::string&), std::string name, const std::string& base) {
        try {
            check(name, base);
            return name;
        } catch (const ClExceptError& error) {
            return "refused " + std::to_string(error.getErrCode());
        }
    };
    wzlog::ScopedCapture capture;
    for (const char* base : bases) {
        ASSERT_TRUE(isNormalItemPath(base)) << base;
        for (const std::string& name : names) {
            EXPECT_EQ(answer(checkItemDestinationNormalBase, name, base), answer(checkItemDestination, name, base))
                << name << " under " << base;
        }
    }
}

TEST(HeaderItemName, ReadsNoFurtherThanTheField) {
    EXPECT_EQ(headerItemName(nullptr), "");
    CXFileHeader header;
    memset(header.name, 'z', sizeof header.name);
    EXPECT_EQ(headerItemName(&header), std::string(CXHDR_NAME_SIZE, 'z'));
    strcpy(header.name, "/a/b");
    EXPECT_EQ(headerItemName(&header), "/a/b");
}

}  // namespace
