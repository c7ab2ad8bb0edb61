// The operations a host calls by the forms it was built against: each has that form, and does what it says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/messages/ImageRecords.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "tests/common/TestSupport.h"

namespace {

using OwnerLookup = void (FclRestore::*)(const std::string&, unsigned long long&, unsigned long long&);
// Each static_assert pins the exact pointer type a host binds to, so a changed parameter,
// qualifier or return type breaks the build here and not in a host.
static_assert(std::is_same<decltype(&FclRestore::PickUIDGIDFromDestDir), OwnerLookup>::value);
static_assert(std::is_same<decltype(&FclRestore::GetUIDGIDForDestDir), OwnerLookup>::value);
static_assert(
    std::is_same<decltype(&FclRestore::SetIphotoPreviousImagePath), void (FclRestore::*)(const std::string&)>::value);
// The path checks take std::string by value; switching to a const reference changes the type and
// fails these asserts.
static_assert(std::is_same<decltype(&FclRestore::isValidIASPPath), bool (FclRestore::*)(std::string)>::value);
static_assert(std::is_same<decltype(&FclRestore::isValidQSYSPath), bool (FclRestore::*)(std::string)>::value);
static_assert(
    std::is_same<decltype(&FclRestore::stripPathLevlel), std::string (FclRestore::*)(std::string, int)>::value);
// FolderWalkerCallBack is static, so its address is a plain function pointer with no FclRestore::
// part.
static_assert(std::is_same<decltype(&FclRestore::FolderWalkerCallBack),
                           CQiError (*)(const char*, const char*, bool, void*)>::value);
// getAppType has a const overload too (used below), so the cast picks the non-const form to make
// the address unambiguous.
static_assert(std::is_same<decltype(static_cast<unsigned long (FclRestore::*)()>(&FclRestore::getAppType)),
                           unsigned long (FclRestore::*)()>::value);
static_assert(std::is_same<decltype(&ext3_acl_count), int (*)(int)>::value);
static_assert(std::is_same<decltype(&interpret_acl), int (*)(char*, int, std::string&)>::value);
static_assert(std::is_same<decltype(&insertIntoString), int (*)(char*, char*, int)>::value);

// The owner of the nearest existing ancestor goes to the caller, and the job's destination owner stays its own.
TEST(HostEntryPoints, AnOwnerLookUpAnswersTheCaller) {
    fcltest::ScratchDir scratch("fclentry");
    FclRestore job;
    // The destination owner is set to 11 and 12 so the end of the test can show the lookup left it
    // unchanged.
    job._fclRestoreUnix->_destOwnerUid = 11;
    job._fclRestoreUnix->_destOwnerGid = 12;
    struct stat st;
    ASSERT_EQ(stat(scratch.path().c_str(), &st), 0);
    // Starting at 77 and 78 makes an untouched out-parameter visible.
    unsigned long long uid = 77;
    unsigned long long gid = 78;
    // Neither "missing" nor "deeper" exists, so the nearest existing ancestor is the scratch
    // directory, whose owner was read above.
    job.PickUIDGIDFromDestDir(scratch / "missing/deeper", uid, gid);
    EXPECT_EQ(uid, st.st_uid);
    EXPECT_EQ(gid, st.st_gid);
    unsigned long long destUid = 0;
    unsigned long long destGid = 0;
    job.GetRestoreDestinationUIDGID(destUid, destGid);
    EXPECT_EQ(destUid, 11u);
    EXPECT_EQ(destGid, 12u);
}

TEST(HostEntryPoints, TheFolderWalkCallbackAddsTheBitsAndSucceeds) {
    fcltest::ScratchDir scratch("fclentry");
    fcltest::writeFile(scratch / "file", "x");
    ASSERT_EQ(chmod((scratch / "file").c_str(), 0600), 0);
    // The walked entry is not a directory (false), and 0600 ends as 0644, so only the second
    // word's 0044 is added to it, not the first word's 0111.
    uint32_t modes[2] = {0111, 0044};
    const CQiError result = FclRestore::FolderWalkerCallBack(scratch.path().c_str(), "file", false, modes);
    EXPECT_FALSE(result.IsError());
    EXPECT_EQ(result.code, 0);
    struct stat st;
    ASSERT_EQ(stat((scratch / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(HostEntryPoints, InsertIntoStringMakesRoomAtThePosition) {
    const struct {
        const char* buffer;
        const char* text;
        int position;
        int result;
        // Case: position 3 in "abc" equals its length and appends; 4 and -1 fall outside, return 0
        // and leave the buffer unchanged.
        const char* after;
    } cases[] = {
        {"/a/c", "/b", 2, 1, "/a/b/c"}, {"abc", "X", 0, 1, "Xabc"}, {"abc", "X", 3, 1, "abcX"},
        {"abc", "", 1, 1, "abc"},       {"abc", "X", 4, 0, "abc"},  {"abc", "X", -1, 0, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.buffer) + " + " + c.text + " at " + std::to_string(c.position));
        // Zeroed, and strncpy stops one byte short, so the buffer always ends in a terminator.
        char buffer[32] = {};
        // The text goes through a std::string because insertIntoString takes a writable char*.
        std::string text = c.text;
        strncpy(buffer, c.buffer, sizeof buffer - 1);
        EXPECT_EQ(insertIntoString(buffer, &text[0], c.position), c.result);
        EXPECT_STREQ(buffer, c.after);
    }
    char buffer[8] = "abc";
    // A null text is refused with 0 and nothing moves.
    EXPECT_EQ(insertIntoString(buffer, nullptr, 0), 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(HostEntryPoints, BothFormsOfTheApplicationTypeAgree) {
    FclRestore job;
    // With no init data the answer is 0.
    EXPECT_EQ(job.getAppType(), 0u);
    job._initData = new FSRInitData();
    job._initData->appType = 29;
    // Calling through a const reference reaches the const overload, so both forms are checked
    // against 29.
    const FclRestore& seen = job;
    EXPECT_EQ(job.getAppType(), 29u);
    EXPECT_EQ(seen.getAppType(), 29u);
}

}  // namespace
