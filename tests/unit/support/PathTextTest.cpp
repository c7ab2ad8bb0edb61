// Path text: every cut of one path, and the destination root asked with and without trailing '/'.
#include <gtest/gtest.h>

#include <string>

#include "clRestore/support/PathText.h"

namespace {

struct CutCase {
    const char* path;
    const char* before;     // beforeLastSlash
    const char* parent;     // parentOf, toParent
    const char* trimmed;    // withoutTrailingSlashes, trimTrailingSlashes
    const char* dropped;    // dropFinalSlash
    const char* collapsed;  // collapseSlashes
    const char* spelled;    // oneSpelling
};

TEST(PathText, EachCutOfOnePath) {
    const CutCase cases[] = {
        {"", "", "/", "", "", "", ""},
        {"/", "", "/", "/", "", "/", "/"},
        {"//", "/", "/", "/", "/", "/", "/"},
        {"a", "", "/", "a", "a", "a", "a"},
        {"/a", "", "/", "/a", "/a", "/a", "/a"},
        {"/a/", "/a", "/a", "/a", "/a", "/a/", "/a"},
        {"a//b///", "a//b//", "a//b//", "a//b", "a//b//", "a/b/", "a/b"},
        {"/a/b", "/a", "/a", "/a/b", "/a/b", "/a/b", "/a/b"},
        {"//a", "/", "/", "//a", "//a", "/a", "/a"},
        {"a/b", "a", "a", "a/b", "a/b", "a/b", "a/b"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fclpath::beforeLastSlash(c.path), c.before);
        EXPECT_EQ(fclpath::parentOf(c.path), c.parent);
        EXPECT_EQ(fclpath::withoutTrailingSlashes(c.path), c.trimmed);
        EXPECT_EQ(fclpath::collapseSlashes(c.path), c.collapsed);
        EXPECT_EQ(fclpath::oneSpelling(c.path), c.spelled);
        // The forms that change a string in place give what the views give.
        std::string parent = c.path;
        fclpath::toParent(parent);
        EXPECT_EQ(parent, c.parent);
        std::string trimmed = c.path;
        fclpath::trimTrailingSlashes(trimmed);
        EXPECT_EQ(trimmed, c.trimmed);
        std::string dropped = c.path;
        fclpath::dropFinalSlash(dropped);
        EXPECT_EQ(dropped, c.dropped);
    }
}

struct RootCase {
    const char* path;
    const char* root;
    bool itself;
};

TEST(PathText, TheRootItselfWhateverTrailingSlashesEitherCarries) {
    const RootCase cases[] = {
        {"/dest", "/dest", true},
        {"/dest/", "/dest", true},
        {"/dest//", "/dest/", true},
        {"/dest", "/dest///", true},
        {"/dest/a", "/dest", false},
        {"/dest/a", "/dest/", false},
        {"/des", "/dest", false},
        {"/destination", "/dest", false},
        {"dest", "/dest", false},
        {"/", "/", true},
        {"//", "/", true},
        {"/dest", "/", false},
        {"", "/", false},
        // No root is set: nothing is the root, not even a name of nothing.
        {"", "", false},
        {"/", "", false},
        {"/dest", "", false},
    };
    for (const RootCase& c : cases) {
        EXPECT_EQ(fclpath::namesRoot(c.path, c.root), c.itself) << "[" << c.path << "] against [" << c.root << "]";
    }
}

}  // namespace
