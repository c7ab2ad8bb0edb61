// A host compiled against the job class reads and sets its members at the offsets it was built with: the members a
// host sets from outside stay where they are, and so does the class's size (a host may embed or allocate it). A
// member added to the class moves them; state a host needs goes beside the job instead.
#include <gtest/gtest.h>

#include <cstddef>

#include "clRestore/engine/FclRestore.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

TEST(ExportedLayout, TheMembersAHostSetsStayWhereTheHostFindsThem) {
#if defined(__x86_64__) && defined(__GLIBCXX__)
    EXPECT_EQ(offsetof(FclRestore, _network), 0x8u);
    EXPECT_EQ(offsetof(FclRestore, _clientName), 0x110u);
    EXPECT_EQ(offsetof(FclRestore, _jobResultsDir), 0x118u);
    EXPECT_EQ(offsetof(FclRestore, _multiStreamMode), 0x1500u);
    EXPECT_EQ(offsetof(FclRestore, _proxyRestore), 0x1508u);
    EXPECT_EQ(offsetof(FclRestore, _useProxyItemMessages), 0x1510u);
    EXPECT_EQ(offsetof(FclRestore, _proxyClientDestination), 0x1511u);
    EXPECT_EQ(offsetof(FclRestore, _destClientId), 0x1518u);
    EXPECT_EQ(offsetof(FclRestore, _suppressFailure), 0x1520u);
    EXPECT_EQ(sizeof(FclRestore), 5416u);
#else
    GTEST_SKIP() << "the offsets are pinned for x86-64 with libstdc++";
#endif
}

#pragma GCC diagnostic pop

}  // namespace
