// The result lines of a hard-link group's names: one line for each name, and what it says is what the destination
// holds. A name the job keeps says it exists; a name left unlinked, because its first name was refused or holds what
// is not the group's data, says it failed; no name becomes a name of a file outside its group. Names linked through the
// inode table follow their first name from the moment its name holds it whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "clRestore/objects/InodeTable.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/files/FileCallHooks.h"
#include "protocol/FSRPreHeader.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const char kUsers[] = "the user's own file\n";
const char kKeptAsExisting[] = "The item exists at the destination and was not overwritten.";
const char kPlaceholder[] = "/__WZHardLink@-@-Files__/77";

class HardLinkResults : public EndToEnd {
protected:
    // Each line of the results file as "<name> <status>": the name relative to the copy of the source, or "source
    // <name>" for a line that names the item by its source path.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string copy = restored();
        const std::string from = source();
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.status < 0) {
                continue;
            }
            const std::string path = line.path();
            std::string name = path;
            if (path.compare(0, copy.size(), copy) == 0) {
                name = path.size() == copy.size() ? "." : path.substr(copy.size() + 1);
            } else if (path.compare(0, from.size(), from) == 0) {
                name = "source " + path.substr(from.size() + 1);
            }
            out.push_back(name + " " + std::to_string(line.status));
        }
        return out;
    }
    // The text of the line of `name` (relative to the copy); "" when none.
    std::string textOf(const std::string& name) const {
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.path() == restored(name)) {
                return line.text;
            }
        }
        return "";
    }
    // A stream of the root, then each group carried as its first name with the data and further names after it (the
    // names under the root, with their data), then a file "after".
    void writeGroups(const std::vector<std::pair<std::vector<std::string>, std::string>>& groups) {
        fcltest::ArchiveBuilder stream(media());
        stream.directory(source());
        for (const auto& group : groups) {
            std::vector<std::string> names;
            for (const std::string& name : group.first) {
                names.push_back(source(name));
            }
            stream.hardLinks(names, group.second);
        }
        stream.file(source("after"), "after\n");
        stream.finish();
    }
    // Puts the user's own file at `name` of the copy, dated after the backup.
    void plantUsersFile(const std::string& name) {
        ASSERT_TRUE(makeDirectories(restored(name).substr(0, restored(name).rfind('/'))));
        fcltest::writeFile(restored(name), kUsers);
        const timespec later[2] = {{4000000000, 0}, {4000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, restored(name).c_str(), later, 0), 0);
    }
    ino_t inodeOf(const std::string& name) const {
        struct stat st;
        return lstat(restored(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Two names of one source inode carried as items of their own, each with the data, linked through the inode
    // table; then a file "after". Restored in a child process whose job `prepare` arms first.
    InPlaceRun restoreInodeTableNames(const fcltest::ItemHeader& item, const std::string& content,
                                      const std::function<void(FclRestore&)>& prepare) {
        {
            fcltest::ArchiveBuilder stream(media());
            stream.directory(source());
            for (const char* name : {"first", "later"}) {
                fcltest::ItemHeader header = item;
                header.name = source(name);
                header.size = content.size();
                header.linkCount = 2;
                header.inode = 4242;
                stream.header(header);
                if (!content.empty()) {
                    stream.data(content);
                }
                stream.end();
            }
            stream.file(source("after"), "after\n");
            stream.finish();
        }
        InPlaceChoice choice;
        choice.prepareJob = prepare;
        return restoreInChild(choice);
    }
};

// The first name of a group in its pre-header is longer than a pre-header's name may be, and the item's header holds
// only a placeholder: the item fails under the refused name, and each further name fails for want of it. Nothing is
// left without a line for the host to report.
TEST_F(HardLinkResults, AGroupWhoseFirstNameIsRefusedFailsEachOfItsNames) {
    // Within the name field of a pre-header, yet longer than a name there may be.
    const std::string tooLong = source(std::string(FSR_PREHDR_NAME_MAX + 2 - source().size(), 'l'));
    {
        fcltest::ArchiveBuilder stream(media());
        stream.directory(source());
        const uint64_t at = stream.offset();
        stream.indexLine(at, fclarchive::kKindFile, tooLong);
        stream.indexLine(at, fclarchive::kKindHardLink, source("g"));
        stream.indexLine(at, fclarchive::kKindHardLink, source("h"));
        stream.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, tooLong);
        fcltest::ItemHeader item = fcltest::ItemHeader::file(kPlaceholder, 5);
        item.linkCount = 3;
        stream.headerOnly(item).data("12345").end();
        stream.preHeader(FSR_PREHDR_HARD_LINK, source("g"));
        stream.preHeader(FSR_PREHDR_HARD_LINK, source("h"));
        stream.file(source("after"), "after\n");
        stream.finish();
    }
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "3") << run.out;
    const std::string refused = "source " + tooLong.substr(source().size() + 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{refused + " 3", "g 3", "h 3", "after 5", ". 5"}));
    EXPECT_EQ(inodeOf("g"), 0u);
    EXPECT_EQ(inodeOf("h"), 0u);
    EXPECT_EQ(fcltest::readFile(findResults(results())).find(kPlaceholder), std::string::npos);
}

// A later name of a group meets the user's own file: the job keeps it, and its one line says so, in both forms the
// stream carries a group in (the packer's, where the names come with the item, and names after the item's end).
TEST_F(HardLinkResults, ALaterNameThatMeetsAUsersFileKeepsItWithOneLineSayingSo) {
    build({dir("a"), file("a/f", 10), hardlink("a/g", "a/f")});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    plantUsersFile("a/g");
    fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(lines(), (std::vector<std::string>{"a/g 4", "a/f 5", "a 5", ". 5"}));
    EXPECT_NE(textOf("a/g").find(kKeptAsExisting), std::string::npos) << textOf("a/g");
    EXPECT_EQ(fcltest::readFile(restored("a/g")), kUsers);

    fcltest::removeTree(media());
    ASSERT_EQ(mkdir(media().c_str(), 0755), 0);
    fcltest::removeTree(dest());
    writeGroups({{{"f", "g"}, "the group's data\n"}});
    plantUsersFile("g");
    run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(lines(), (std::vector<std::string>{"f 5", "g 4", "after 5", ". 5"}));
    EXPECT_NE(textOf("g").find(kKeptAsExisting), std::string::npos) << textOf("g");
    EXPECT_EQ(fcltest::readFile(restored("g")), kUsers);
}

// The first name of a group carried as names after its item is found and kept: a later name is linked to it only when
// it is the group's file as a restore left it. The user's own file there never takes the group's names.
TEST_F(HardLinkResults, AKeptFirstNameThatIsTheUsersFileTakesNoLaterName) {
    writeGroups({{{"f", "g"}, "the group's data\n"}});
    plantUsersFile("f");
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(lines(), (std::vector<std::string>{"f 4", "g 3", "after 5", ". 5"}));
    EXPECT_EQ(fcltest::readFile(restored("f")), kUsers);
    EXPECT_EQ(inodeOf("g"), 0u) << "made a name of the user's file";
}

// Two groups of the stream with the same first name: the second group's names are its own data's, never the first
// group's. Kept, its first name holds the first group's data, and its later name fails; overwritten, it is linked to
// the second group's data.
TEST_F(HardLinkResults, TwoGroupsWithOneFirstNameNeverShareTheirData) {
    // Of one size, so that only the data tells them apart.
    writeGroups({{{"f", "g"}, "group one\n"}, {{"f", "h"}, "group two\n"}});
    fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(lines(), (std::vector<std::string>{"f 5", "g 5", "f 4", "h 3", "after 5", ". 5"}));
    EXPECT_EQ(fcltest::readFile(restored("g")), "group one\n");
    EXPECT_EQ(inodeOf("h"), 0u) << "linked to the other group's data";

    fcltest::removeTree(dest());
    run = restore({"--overwrite"});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(lines(), (std::vector<std::string>{"f 5", "g 5", "f 5", "h 5", "after 5", ". 5"}));
    EXPECT_EQ(fcltest::readFile(restored("g")), "group one\n");
    EXPECT_EQ(fcltest::readFile(restored("h")), "group two\n");
    EXPECT_EQ(inodeOf("h"), inodeOf("f"));
}

// A step of the first name's close fails once its name holds it (here a FIFO's times, once the FIFO is made): the
// first name is failed, and the later name is linked to it all the same, as to any first name.
TEST_F(HardLinkResults, AFirstNameWhoseCloseFailsOnceItIsNamedTakesItsLaterName) {
    fcltest::ItemHeader fifo;
    fifo.mode = S_IFIFO | 0644;
    const InPlaceRun run = restoreInodeTableNames(
        fifo, "", [](FclRestore&) { wzfiles::failNextCalls(wzfiles::FileCall::kUtime, EIO, 1, "/first"); });
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 1u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"first 3", "later 5", "after 5", ". 5"}));
    EXPECT_NE(inodeOf("first"), 0u);
    EXPECT_EQ(inodeOf("later"), inodeOf("first"));
}

// The inode table has no memory for a whole first name: the item is restored, the log says why it takes no later
// name, and the later name is restored as a file of its own.
TEST_F(HardLinkResults, AWholeFirstNameTheInodeTableHasNoRoomForStaysRestoredAndItsLaterNameStandsApart) {
    const std::string content = "the data of both names\n";
    const InPlaceRun run = restoreInodeTableNames(fcltest::ItemHeader::file("", 0), content,
                                                  [](FclRestore&) { inodeTableAllocationFaults().failNext(1); });
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 0u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"first 5", "later 5", "after 5", ". 5"}));
    EXPECT_EQ(fcltest::readFile(restored("first")), content);
    EXPECT_EQ(fcltest::readFile(restored("later")), content);
    EXPECT_NE(inodeOf("later"), inodeOf("first"));
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_NE(log.find("add_inode 4242 failed for [" + restored("first") + "]."), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
