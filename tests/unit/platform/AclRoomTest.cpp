// An item's ACLs and attributes refused for want of room: where the file system has room and the item carries more
// than a block of them, or with E2BIG or ERANGE, they are the file system's limit on one item and are lost to it
// alone; otherwise (a small item, a quota, a file system that is full or keeps no limit of its own) the file system's
// room is spent, and the item fails as on a full disk.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/acl/WzAclHelper.h"
#include "platform/files/UniqueFd.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

struct RoomCase {
    const char* name;
    int error;          // what the file system answers every attribute
    size_t valueBytes;  // of the item's one attribute
    bool fatal;         // where the file system has room and keeps a limit on one item (not a tmpfs)
};

// The optional header's entries of one extended attribute: its tag (3), its length, its name, a NUL, its value.
std::vector<unsigned char> oneAttribute(const std::string& name, const std::string& value) {
    const uint32_t length = static_cast<uint32_t>(name.size() + 1 + value.size());
    std::vector<unsigned char> bytes = {0, 0, 0, 3};
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<unsigned char>(length >> shift));
    }
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

class AclRoom : public fcltest::PlatformFixture, public ::testing::WithParamInterface<RoomCase> {
protected:
    ~AclRoom() override { WzACL::Helper::setApplyFailure(0); }
};

TEST_P(AclRoom, IsTheLimitOfOneItemOnlyWhereTheFileSystemHasRoom) {
    const RoomCase& c = GetParam();
    const std::string path = scratch_ / "item";
    fcltest::writeFile(path, "data");
    const wzfiles::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    struct statfs kind;
    ASSERT_EQ(fstatfs(fd.get(), &kind), 0);
    const bool keepsNoLimit = kind.f_type == TMPFS_MAGIC;

    WzACL::Helper helper;
    const std::vector<unsigned char> header = oneAttribute("user.value", std::string(c.valueBytes, 'v'));
    ASSERT_EQ(helper.fromNetworkBuffer(header.data(), static_cast<int>(header.size()), 0), 0);
    WzACL::Helper::setApplyFailure(c.error);
    EXPECT_EQ(helper.set(fd.get()), -1);
    EXPECT_EQ(helper.getLastErrno(), c.error);
    // A tmpfs keeps no limit on one item: there ENOSPC is always its room spent.
    const bool fatal = c.error == E2BIG || c.error == ERANGE ? false : keepsNoLimit || c.fatal;
    EXPECT_EQ(helper.isErrorFatal(), fatal ? 1 : 0);
}

const RoomCase kRoomCases[] = {
    {"ASmallItemFindsTheRoomSpent", ENOSPC, 10, true},
    {"MoreThanABlockWhereThereIsRoom", ENOSPC, 60000, false},
    {"QuotaSpent", EDQUOT, 60000, true},
    {"TooBigForOneItem", E2BIG, 10, false},
    {"OutOfTheFileSystemsRange", ERANGE, 10, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AclRoom, ::testing::ValuesIn(kRoomCases),
                         [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

}  // namespace
