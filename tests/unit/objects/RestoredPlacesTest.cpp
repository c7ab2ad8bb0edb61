// An entry this job restored, reached by a later name: under the very name again it is the same item's (the last one
// wins); under another spelling of its directory, in either order, it is another item's; an entry unchanged since the
// job began, or one in a directory the job restored nothing into, is none of the job's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "clRestore/objects/RestoredPlaces.h"
#include "tests/common/TestSupport.h"

namespace {

class RestoredPlaces : public ::testing::Test {
protected:
    RestoredPlaces() {
        fclobjects::forgetRestoredPlaces();
        EXPECT_EQ(mkdir(d_.c_str(), 0755), 0);
        // The user's link to d: e/x names d/x.
        EXPECT_EQ(symlink("d", (scratch_ / "e").c_str()), 0);
    }
    ~RestoredPlaces() override { fclobjects::forgetRestoredPlaces(); }

    // Makes `path` as the job restores an item there and notes it.
    void restore(const std::string& path) {
        fcltest::writeFile(path, "an item");
        fclobjects::noteRestoredAt(path, nullptr);
    }
    bool another(const std::string& path, std::string* other = nullptr) {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        std::string name;
        return fclobjects::restoredUnderAnotherName(path, st, other != nullptr ? other : &name);
    }

    fcltest::ScratchDir scratch_{"restored-places"};
    const std::string d_ = scratch_ / "d";
    const std::string viaLink_ = scratch_ / "e";
};

TEST_F(RestoredPlaces, TheSameNameAgainIsTheSameItems) {
    restore(d_ + "/x");
    EXPECT_FALSE(another(d_ + "/x"));
    EXPECT_FALSE(another(scratch_.path() + "//d/x")) << "the same place, spelled with a doubled '/'";
}

TEST_F(RestoredPlaces, AnotherSpellingOfItsDirectoryIsAnotherItemsInEitherOrder) {
    restore(d_ + "/x");
    std::string other;
    EXPECT_TRUE(another(viaLink_ + "/x", &other));
    EXPECT_EQ(other, d_ + "/x");

    fclobjects::forgetRestoredPlaces();
    restore(viaLink_ + "/y");
    EXPECT_TRUE(another(d_ + "/y", &other));
    EXPECT_EQ(other, viaLink_ + "/y");
    EXPECT_FALSE(another(viaLink_ + "/y"));

    // Once the directory was reached by both, each item keeps the name it was restored under.
    restore(d_ + "/z");
    EXPECT_FALSE(another(d_ + "/z"));
    EXPECT_TRUE(another(viaLink_ + "/z"));
}

TEST_F(RestoredPlaces, AnEntryUnchangedSinceTheJobBeganOrOutsideItsDirectoriesIsNoneOfItsOwn) {
    const std::string old = d_ + "/old";
    fcltest::writeFile(old, "the user's");
    restore(d_ + "/x");
    struct stat st;
    ASSERT_EQ(lstat(old.c_str(), &st), 0);
    // As if changed last before the job began.
    st.st_ctim.tv_sec -= 3600;
    std::string other;
    EXPECT_FALSE(fclobjects::restoredUnderAnotherName(viaLink_ + "/old", st, &other));

    const std::string elsewhere = scratch_ / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink("elsewhere", (scratch_ / "f").c_str()), 0);
    fcltest::writeFile(elsewhere + "/w", "not the job's");
    EXPECT_FALSE(another(scratch_ / "f/w")) << "the job restored nothing in that directory";
    ASSERT_EQ(mkdir((d_ + "/sub").c_str(), 0755), 0);
    EXPECT_FALSE(another(viaLink_ + "/sub")) << "a directory is never another item's";
}

}  // namespace
