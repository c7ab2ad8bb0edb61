// What the FIR and the host hear of an item named only by its hard-link names, as fcl-pack writes every hard-linked
// file: its header holds a placeholder and reaches no restore-item step, so each restore-item message names an item
// whose header did, and the FIR's count of items stays whole; the host, which asks the job in-process, learns the
// item's first name all the same.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clRestore/engine/NamedItem.h"
#include "platform/archive/ArchiveFormat.h"
#include "tests/unit/engine/PipelineFixture.h"
#include "tools/fir/ArchiveIndexFile.h"

namespace jobtest {
namespace {

// A job that notes, at each data buffer, the item the FIR would hear of and the one the host would: what
// `_restoreItem` and the item named beside the job hold then.
class WatchedJob : public FclRestore {
public:
    void OnBufferPlData(void* buffer, int length) override {
        {
            std::lock_guard<std::mutex> hold(_restoreItemLock);
            atData.emplace_back(_restoreItem != nullptr ? _restoreItem->name : "", fclprogress::namedItemOf(*this));
        }
        FclRestore::OnBufferPlData(buffer, length);
    }
    std::vector<std::pair<std::string, std::string>> atData;
};

class LinkItemProgress : public PipelineFixture {
protected:
    // Every restore-item message the FIR keeps.
    LinkItemProgress() { firKeep_.codes = {FSR_MSG_RESTORE_ITEM}; }
};

TEST_F(LinkItemProgress, EachRestoreItemNamesAHeaderThatReachedItAndTheHostLearnsTheFirstName) {
    const std::string tree = scratch_ / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    fcltest::writeFile(tree + "/before", "before\n");
    fcltest::writeFile(tree + "/linked", "the data of both names\n");
    ASSERT_EQ(link((tree + "/linked").c_str(), (tree + "/linked too").c_str()), 0);
    fcltest::writeFile(tree + "/after", "after\n");
    ASSERT_EQ(packTree(tree, media_), 0);

    // The stream's items in order, from the index: an offset that also carries a further name is a placeholder item,
    // whose first name is the file entry there.
    std::vector<fclarchive::IndexEntry> entries;
    std::string why;
    ASSERT_TRUE(fir::forEachIndexEntry(media_, 1, &why, [&](const fclarchive::IndexEntry& e) { entries.push_back(e); }))
        << why;
    std::set<uint64_t> placeholders;
    for (const fclarchive::IndexEntry& e : entries) {
        if (e.kind == fclarchive::kKindHardLink) {
            placeholders.insert(e.offset);
        }
    }
    ASSERT_EQ(placeholders.size(), 1u) << "fcl-pack wrote the hard link in another form";
    std::vector<std::string> headersAtTheStep;
    std::string firstName;
    for (const fclarchive::IndexEntry& e : entries) {
        if (placeholders.count(e.offset) == 0) {
            headersAtTheStep.push_back(e.path);
        } else if (e.kind != fclarchive::kKindHardLink) {
            firstName = e.path;
        }
    }
    ASSERT_FALSE(firstName.empty());

    // A report is due at every chance, so the FIR hears of the current item at each header, data buffer and result.
    fcltest::writeFile(settingsPath_, "[GlobalParams]\nUpdateRecoverySec.29 = 0\n");
    EXPECT_EQ(inChild([&] {
                  WatchedJob* job = makeJob<WatchedJob>();
                  fir::FirJobOptions options;
                  options.mediaDir = media_;
                  options.destDir = dest_;
                  const fir::FirJobResult result = runHostedJob(*job, engineEnd_.get(), *fir_, options);
                  EXPECT_EQ(result.outcome, fir::FirOutcome::Succeeded) << result.reason;
                  EXPECT_EQ(result.itemsAsked, entries.size());
                  EXPECT_EQ(result.itemsWithResult, std::optional<uint64_t>(entries.size()));

                  std::vector<std::string> heard;
                  for (const fir::FirMessage& m : fir_->received(FSR_MSG_RESTORE_ITEM)) {
                      if (heard.empty() || heard.back() != m.item->name.text) {
                          heard.push_back(m.item->name.text);
                      }
                  }
                  EXPECT_EQ(heard, headersAtTheStep);

                  const std::optional<fir::FirProgress> last = fir_->lastProgress();
                  ASSERT_TRUE(last.has_value());
                  EXPECT_EQ(last->record.progress.filesSucceeded, entries.size());
                  EXPECT_EQ(last->record.progress.filesFailed, 0u);

                  // The group's data is written while the host hears of its first name, and the FIR of the item
                  // before it; every other item's data while the host hears what the FIR does.
                  size_t groupBuffers = 0;
                  for (const auto& at : job->atData) {
                      if (at.second.empty()) {
                          continue;
                      }
                      ++groupBuffers;
                      EXPECT_EQ(at.second, firstName);
                      EXPECT_NE(at.first, firstName);
                  }
                  EXPECT_NE(groupBuffers, 0u);
                  EXPECT_EQ(groupBuffers + 2, job->atData.size()) << "the data of before and after";
                  // An item after the group has a header of its own, which the FIR and the host hear alike.
                  const bool groupLast = placeholders.count(entries.back().offset) != 0;
                  EXPECT_EQ(fclprogress::namedItemOf(*job), groupLast ? firstName : "");
                  destroyJob();
              }),
              0);
}

}  // namespace
}  // namespace jobtest
