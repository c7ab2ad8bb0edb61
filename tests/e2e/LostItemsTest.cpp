// A backup that lost items, or whose buffers were damaged, never restores as a success: the host exits non-zero,
// the log names the archive file and the offset at fault, and the items restored before the damage stay as they
// are.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const TreeLayout kTree = {
    file("one", 3000),
    file("two", 70000),
    file("three", 5),
    file("last", 12000),
};

// Where the damage goes: the archive file's path, its bytes, and the offset of its last item.
struct Damage {
    const std::string& path;
    std::string& bytes;
    uint64_t last;
};

// Gives a rewritten buffer the CRC it now needs, so that only what was rewritten is wrong with it.
void reseal(std::string& bytes, uint64_t at) {
    auto* header = reinterpret_cast<unsigned char*>(&bytes[at]);
    fclarchive::sealHeader(header, header + 96, wzbytes::loadBE32(header + 0x24));
}

void setType(std::string& bytes, uint64_t at, uint32_t type) {
    wzbytes::storeBE32(&bytes[at + 0x04], type);
    reseal(bytes, at);
}

// Which items the job gives no result for, each named by a line of the host.
enum class NoResult { None, TheLast, Every };

struct LostCase {
    const char* name;
    std::function<void(Damage&)> damage;
    // What the log must hold, "{file}" standing for the archive file and "{last}" for its last item's offset.
    const char* logged;
    const char* summary;  // what the host must print; null: any reason
    bool earlierItemsStay;
    NoResult noResult;
    // The backup's only archive file is one the job cannot read: the job is refused before anything is made, with
    // `logged` and `summary` on standard error, and exit status 2.
    bool refused = false;
};

const char kNoResultText[] = "The job gave no result for the item.";

// The lines of the last run that wrote to `file`: a resumed job appends to the file of the job it resumes.
std::vector<ResultLine> lastRun(const std::string& file) {
    std::vector<ResultLine> lines;
    for (const ResultLine& line : readResults(file)) {
        if (line.text.rfind("BeginIndexedRestore ", 0) == 0) {
            lines.clear();
        } else if (line.status >= 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The summary counts as failed exactly the failed lines of the run, and the items the run gave no result for are
// those named `noResult`.
void expectEveryFailedItemListed(const fcltest::ProgramRun& run, const std::string& resultsDir,
                                 const std::set<std::string>& noResult) {
    const std::string file = findResults(resultsDir);
    ASSERT_NE(file, "") << run.describe();
    uint64_t failed = 0;
    std::set<std::string> named;
    for (const ResultLine& line : lastRun(file)) {
        failed += line.failed() ? 1 : 0;
        if (line.text.find(kNoResultText) != std::string::npos) {
            named.insert(line.path());
        }
    }
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), std::to_string(failed))
        << run.describe() << fcltest::readFile(file);
    EXPECT_EQ(named, noResult) << fcltest::readFile(file);
}

// Each failed item standard error names lies where the job put it, as the results file names items, with no system
// text from the log's later lines on it (the close of a file removed after its data failed).
void expectFailuresNamedUnder(const fcltest::ProgramRun& run, const std::string& dest) {
    const std::string prefix = "fcl-restore: not restored: ";
    for (size_t at = run.err.find(prefix); at != std::string::npos; at = run.err.find(prefix, at + 1)) {
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_EQ(line.compare(prefix.size(), dest.size() + 1, dest + "/"), 0) << line;
        EXPECT_EQ(line.find("(No such file or directory)"), std::string::npos) << line;
    }
}

std::string expand(std::string text, const std::string& file, uint64_t last) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{file}", file},
                                     std::pair<std::string, std::string>{"{last}", std::to_string(last)}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

class LostItems : public EndToEnd, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostItems, NeverRestoreAsASuccess) {
    const LostCase& c = GetParam();
    build(kTree);
    pack();
    const std::string archive = fclarchive::archiveFilePath(media(), 1);
    std::vector<fclarchive::IndexEntry> items;
    fclarchive::IndexReader index;
    ASSERT_TRUE(index.open(fclarchive::indexFilePath(media(), 1)));
    for (fclarchive::IndexEntry entry; index.next(entry);) {
        items.push_back(entry);
    }
    ASSERT_EQ(items.size(), kTree.size() + 1);
    const auto lastItem =
        std::max_element(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::string bytes = fcltest::readFile(archive);
    Damage damage{archive, bytes, lastItem->offset};
    c.damage(damage);
    struct stat info = {};
    if (lstat(archive.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        fcltest::writeFile(archive, bytes);
    }

    fcltest::ProgramRun run = restore();
    EXPECT_TRUE(run.status == 1 || run.status == 2) << run.describe();
    EXPECT_EQ(run.out.find("Restore succeeded"), std::string::npos) << run.out;
    if (c.refused) {
        EXPECT_EQ(run.status, 2) << run.describe();
        for (const char* said : {c.logged, c.summary}) {
            EXPECT_NE(run.err.find(expand(said, archive, lastItem->offset)), std::string::npos) << run.describe();
        }
        EXPECT_NE(access(dest().c_str(), F_OK), 0) << "the destination was made";
        EXPECT_NE(access(results().c_str(), F_OK), 0) << "the results directory was made";
        return;
    }
    if (c.summary != nullptr) {
        EXPECT_NE((run.out + run.err).find(expand(c.summary, archive, lastItem->offset)), std::string::npos)
            << run.describe();
    }
    expectFailuresNamedUnder(run, dest());
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    const std::string logged = expand(c.logged, archive, lastItem->offset);
    EXPECT_NE(log.find(logged), std::string::npos) << "the log does not say: " << logged;
    std::set<std::string> noResult;
    for (const fclarchive::IndexEntry& item : items) {
        if (c.noResult == NoResult::Every || (c.noResult == NoResult::TheLast && item.offset == lastItem->offset)) {
            noResult.insert(dest() + item.path);
        }
    }
    expectEveryFailedItemListed(run, results(), noResult);
    if (c.earlierItemsStay) {
        for (const fclarchive::IndexEntry& item : items) {
            if (item.offset != lastItem->offset && item.kind == fclarchive::kKindFile) {
                EXPECT_EQ(fcltest::readFile(dest() + item.path), fcltest::readFile(item.path)) << item.path;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archive, LostItems,
    ::testing::Values(
        // Every buffer left is sound: only the index tells that the last item never came.
        LostCase{"cutAtAnItemBoundary", [](Damage& d) { d.bytes.resize(d.last); },
                 "FIR: the job's items: 1 of the 5 items asked for got no result (the engine counted 4)",
                 "1 of the 5 items asked for got no result", true, NoResult::TheLast},
        LostCase{"cutInsideABuffer", [](Damage& d) { d.bytes.resize(d.last + 50); },
                 "{file} ends inside a buffer at offset {last}", nullptr, true, NoResult::None},
        LostCase{"cutBeforeTheLastEnd", [](Damage& d) { d.bytes.resize(d.bytes.size() - 96); },
                 "ends without the end of its last item at offset", nullptr, true, NoResult::None},
        // The backup's only archive file holds nothing of it, or cannot be opened: nothing can be restored, and the
        // job is refused, naming it.
        LostCase{"emptied", [](Damage& d) { d.bytes.clear(); }, "can be read: {file} is empty",
                 "{file} is empty (archive 1 of the backup's 1) (it holds not even the mark that names its backup)",
                 false, NoResult::None, true},
        LostCase{"replacedByADirectory",
                 [](Damage& d) {
                     ASSERT_EQ(unlink(d.path.c_str()), 0);
                     ASSERT_EQ(mkdir(d.path.c_str(), 0755), 0);
                 },
                 "can be read: {file} cannot be read (it is not a regular file)",
                 "{file} cannot be read (archive 1 of the backup's 1) (it is not a regular file)", false,
                 NoResult::Every, true},
        LostCase{"archiveFileMissing", [](Damage& d) { ASSERT_EQ(unlink(d.path.c_str()), 0); },
                 "can be read: {file} is missing", "{file} is missing (archive 1 of the backup's 1)", false,
                 NoResult::Every, true},
        LostCase{"flippedTypeByte", [](Damage& d) { d.bytes[d.last + 0x07] ^= 0x01; },
                 "checksum mismatch in {file} at offset {last}", nullptr, true, NoResult::None},
        LostCase{"flippedOffsetByte", [](Damage& d) { d.bytes[d.last + 0x17] ^= 0x01; },
                 "a buffer header out of its place in {file} at offset {last}", nullptr, true, NoResult::None},
        LostCase{"endOfArchiveInsideTheFile", [](Damage& d) { setType(d.bytes, d.last, PL_FS_CLOSE_AFILE); },
                 "an end-of-archive buffer inside the file in {file} at offset {last}", nullptr, true, NoResult::None},
        LostCase{"unknownTypeWithAGoodChecksum", [](Damage& d) { setType(d.bytes, d.last, 0x4242); },
                 "an unknown buffer type in {file} at offset {last}", nullptr, true, NoResult::None}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A tree whose files an archive cut loses together: a hard-link group's names each, files in a folder, and a file
// the mapping row leaves out.
const TreeLayout kLinkedTree = {
    file("one", 3000), file("two", 7000), hardlink("twin", "two"), file("sub/three", 5), file("sub/last", 1200),
};

class LostItemsNamed;

// How a job places the items it asks for, and whether it runs again resumed.
struct Route {
    const char* name;
    std::function<std::vector<std::string>(LostItemsNamed&)> options;
    // Where the job puts the item packed at `path`; "" when the mapping leaves it out.
    std::function<std::string(LostItemsNamed&, const std::string& path)> destination;
    bool resumed;  // the cut job is run once more with --restart, and its own lines are the ones that count
    // An external FIR runs the job, `options` its own, against a listening host: the host names the items without
    // a result from the backup's index, whatever the FIR says.
    bool external = false;
};

class LostItemsNamed : public EndToEnd, public ::testing::WithParamInterface<Route> {
public:
    using EndToEnd::beside;
    using EndToEnd::dest;
    using EndToEnd::source;
};

// `path` less its first `count` names.
std::string withoutLeading(const std::string& path, size_t count) {
    size_t at = 0;
    for (size_t i = 0; i < count && at != std::string::npos; ++i) {
        at = path.find('/', at + 1);
    }
    return at == std::string::npos ? "/" : path.substr(at);
}

TEST_P(LostItemsNamed, UnderTheNamesTheJobGivesThem) {
    const Route& route = GetParam();
    build(kLinkedTree);
    pack();
    std::vector<fclarchive::IndexEntry> items;
    fclarchive::IndexReader index;
    ASSERT_TRUE(index.open(fclarchive::indexFilePath(media(), 1)));
    for (fclarchive::IndexEntry entry; index.next(entry);) {
        items.push_back(entry);
    }
    // Cut where the first file begins: every file is lost, and whatever the packer placed after it.
    uint64_t cut = UINT64_MAX;
    for (const fclarchive::IndexEntry& item : items) {
        cut = item.kind == fclarchive::kKindFile ? std::min(cut, item.offset) : cut;
    }
    const std::string archive = fclarchive::archiveFilePath(media(), 1);
    ASSERT_EQ(truncate(archive.c_str(), static_cast<off_t>(cut)), 0);
    std::set<std::string> noResult;
    uint64_t leftOut = 0;
    for (const fclarchive::IndexEntry& item : items) {
        if (item.offset >= cut) {
            const std::string destination = route.destination(*this, item.path);
            if (destination.empty()) {
                ++leftOut;
            } else {
                noResult.insert(destination);
            }
        }
    }
    ASSERT_GE(noResult.size() + leftOut, 5u) << "every file is lost, each name of the hard-link group";

    fcltest::ProgramRun run = route.external ? restoreThroughFir(route.options(*this)) : restore(route.options(*this));
    if (route.resumed) {
        ASSERT_EQ(run.status, 1) << run.describe();
        run = restore({"--restart"});
    }
    EXPECT_EQ(run.status, 1) << run.describe();
    expectEveryFailedItemListed(run, results(), noResult);
    EXPECT_NE(run.err.find(" lists them"), std::string::npos) << run.err;
    if (leftOut != 0) {
        EXPECT_EQ(fcltest::summaryField(run.out, "items excluded:").rfind(std::to_string(leftOut) + " ", 0), 0u)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LostItemsNamed,
    ::testing::Values(
        Route{"plain", [](LostItemsNamed&) { return std::vector<std::string>{}; },
              [](LostItemsNamed& t, const std::string& path) { return t.dest() + path; }, false},
        Route{"stripped",
              [](LostItemsNamed&) {
                  return std::vector<std::string>{"--strip", "2"};
              },
              [](LostItemsNamed& t, const std::string& path) { return t.dest() + withoutLeading(path, 2); }, false},
        Route{"mapped",
              [](LostItemsNamed& t) {
                  const std::string map = t.beside("map.txt");
                  fcltest::writeFile(
                      map, "\"" + t.source() + "\",\"" + t.dest() + "/mapped\"\n\"" + t.source("one") + "\",\"\"\n");
                  return std::vector<std::string>{"--map", map};
              },
              [](LostItemsNamed& t, const std::string& path) {
                  return path == t.source("one") ? "" : t.dest() + "/mapped" + path.substr(t.source().size());
              },
              false},
        Route{"resumed", [](LostItemsNamed&) { return std::vector<std::string>{}; },
              [](LostItemsNamed& t, const std::string& path) { return t.dest() + path; }, true},
        Route{"throughAnExternalFir", [](LostItemsNamed&) { return std::vector<std::string>{}; },
              [](LostItemsNamed& t, const std::string& path) { return t.dest() + path; }, false, true},
        Route{"throughAnExternalFirStripped",
              [](LostItemsNamed&) {
                  return std::vector<std::string>{"--strip", "2"};
              },
              [](LostItemsNamed& t, const std::string& path) { return t.dest() + withoutLeading(path, 2); }, false,
              true}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
