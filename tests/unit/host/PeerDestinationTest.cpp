// What an external FIR may ask of the host: an out-of-place restore into DEST_DIR or beneath it, however the name
// it gives is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/HostPaths.h"
#include "tools/fcl-restore/PeerJobCheck.h"

namespace {

// The only option bits the host lets a peer ask for: an out-of-place restore that keeps the
// directory structure.
constexpr unsigned long kOutOfPlace = FSR_OPT_OUT_OF_PLACE | FSR_OPT_KEEP_DIR_STRUCTURE;

// The layout has dest and other side by side, dest/out linking to other and into-dest linking to
// dest; dest is built from the resolved scratch path.
TEST(PeerDestination, OnlyAnOutOfPlaceRestoreUnderTheHostsDestinationPasses) {
    fcltest::ScratchDir scratch("peerdest");
    const std::string root = fclhost::resolvedPath(scratch.path());
    const std::string dest = root + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/other").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/other").c_str(), (dest + "/out").c_str()), 0);
    ASSERT_EQ(symlink(dest.c_str(), (root + "/into-dest").c_str()), 0);

    struct Case {
        std::string destDir;
        unsigned long options;
        std::string refusal;  // "" when the parameters pass
    };
    // Passing: dest itself, a trailing slash, directories not yet made, leading spaces, a link
    // into dest and a ".." that stays inside. Refused: links or ".." leading out, a sibling whose
    // name only starts with dest, "/", backslash climbs, relative or empty names, in-place
    // restores and bits for a synthetic full, a file destination or unknown bits.
    const Case cases[] = {
        {dest, kOutOfPlace, ""},
        {dest + "/", kOutOfPlace, ""},
        {dest + "/new/deeper", kOutOfPlace, ""},
        {"  " + dest + "/x", kOutOfPlace, ""},
        {root + "/into-dest/x", kOutOfPlace, ""},
        {dest + "/a/../b", kOutOfPlace, ""},
        {root + "/other", kOutOfPlace, "which lies outside the destination " + dest},
        {dest + "/../other", kOutOfPlace, "which lies outside"},
        {dest + "/out/x", kOutOfPlace, "which lies outside"},
        {dest + "x", kOutOfPlace, "which lies outside"},
        {"/", kOutOfPlace, "which lies outside"},
        // One name as written, but three levels up where '\' reads as '/'.
        {dest + "/sub\\..\\..\\..\\other", kOutOfPlace, "which lies outside"},
        {"dest", kOutOfPlace, "not an absolute path"},
        {"", kOutOfPlace, "not an absolute path"},
        {dest, FSR_OPT_KEEP_DIR_STRUCTURE, "a restore in place"},
        {dest, kOutOfPlace | FSR_OPT_SYNTHETIC_FULL, "0x200 (a synthetic full, which writes every item at its"},
        {dest, kOutOfPlace | FSR_OPT_DEST_IS_FILE | (1ul << 40), "0x80000000 (a destination that names the file"},
        {dest, kOutOfPlace | (1ul << 40), "0x10000000000 (a bit this host does not know)"},
    };
    for (const Case& c : cases) {
        // destDir is a char pointer, so the test holds a mutable copy that outlives the call.
        std::string destDir = c.destDir;
        FSRSetParams params;
        params.destDir = &destDir[0];
        params.options = c.options;
        // The message is handed over as the raw bytes of the struct together with its size.
        std::string refused = fclhost::checkPeerDestination(FSR_MSG_SET_PARAMS, reinterpret_cast<const char*>(&params),
                                                            sizeof params, dest);
        if (c.refusal.empty()) {
            EXPECT_EQ(refused, "") << "\"" << c.destDir << "\"";
        } else {
            EXPECT_NE(refused.find(c.refusal), std::string::npos) << "\"" << c.destDir << "\": " << refused;
        }
    }

    FSRSetParams none;
    // Default parameters carry no destination and are refused, as is a SET_PARAMS message with no
    // body.
    EXPECT_NE(
        fclhost::checkPeerDestination(FSR_MSG_SET_PARAMS, reinterpret_cast<const char*>(&none), sizeof none, dest), "")
        << "parameters without a destination";
    EXPECT_NE(fclhost::checkPeerDestination(FSR_MSG_SET_PARAMS, nullptr, 0, dest), "");
    // A job's end needs no body and passes; DEST_PATH is refused with a reason naming the message
    // code.
    EXPECT_EQ(fclhost::checkPeerDestination(FSR_MSG_RESTORE_END, nullptr, 0, dest), "") << "a job's end passes";
    EXPECT_NE(fclhost::checkPeerDestination(FSR_MSG_DEST_PATH, nullptr, 0, dest).find("message 0x18000022,"),
              std::string::npos)
        << "a message the host's own job does not send is refused";
}

}  // namespace
