/*
 * Builds a restore job and its test factory over a scratch directory, then feeds the job pipeline
 * buffers as the archive stream would: an item header, data, holes, and a normal or bad end of
 * file. Each feeding method wraps its payload in a buffer from pipelineBuffer and calls the job's
 * matching OnBufferPl handler directly. The header() call fills hdr_ and prehdr_, and eof() and
 * badFile() pass hdr_ on and then zero prehdr_, so the next item starts with no pre-header. The
 * factory and journal record what the job did, and callsFrom reads that record back.
 */
#include "tests/unit/stream/StreamFixture.h"

#include <cstring>

#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/stream/ConvertCXFileHeader.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"

namespace streamtest {

// Zero-filled payload behind a header whose two lengths are stored in network order. For example,
// payload 5 gives PL_BUF_HEADER_SIZE + 5 bytes with payloadLength 5.
std::vector<unsigned char> pipelineBuffer(size_t payload, uint32_t compressedLength) {
    std::vector<unsigned char> buffer(PL_BUF_HEADER_SIZE + payload, 0);
    auto* bufferHeader = reinterpret_cast<PipelineBufHeader_t*>(buffer.data());
    bufferHeader->payloadLength = htonl(static_cast<uint32_t>(payload));
    bufferHeader->compressedLength = htonl(compressedLength);
    return buffer;
}

// The header is in host order, and header() converts it. Zeroing first and copying at most size -
// 1 bytes keeps a terminating NUL in h_filename, and h_namelen counts that NUL: "/src/a" gives 7.
CXFileHeader hostHeader(const std::string& name, uint64_t mode) {
    CXFileHeader header;
    std::memset(header.h_filename, 0, sizeof header.h_filename);
    std::strncpy(header.h_filename, name.c_str(), sizeof header.h_filename - 1);
    header.h_namelen = static_cast<uint32_t>(name.size() + 1);
    header.h_mode = mode;
    header.h_nlink = 1;
    header.h_size = 4096;
    header.h_mtime = 1700000000;
    header.h_ctime = 1700000100;
    header.h_atime = 1700000200;
    header.h_platform = CXHDR_PLATFORM_UNIX;
    return header;
}

StreamFixture::StreamFixture(unsigned long options) : scratch_("fclstream") {
    // Clears process-wide restore state left by an earlier test before the job is built, and
    // points the results and settings files into this test's scratch directory.
    resetProcessRestoreState();
    wzplatform::setResultsDirectory(scratch_ / "results");
    wzplatform::setSettingsFile(scratch_ / "settings.ini");
    wzplatform::clearRaisedEvents();
    wzplatform::clearPendingCauses();
    std::memset(static_cast<void*>(&prehdr_), 0, sizeof prehdr_);
    journal_.root = scratch_ / "dst";
    job_.reset(new TestJob(journal_));
    factory_ = new TestFactory(journal_, options);
    job_->_factory = factory_;
    job_->_initData = new FSRInitData;
    job_->_initData->appType = kUnixFsAppType;
    job_->_setParams = new FSRSetParams;
    job_->_setParams->options = options;
    job_->_statistics = new FsRestoreStatistics(10);
    job_->_event = new EvEvent();
    job_->_rstJobClient = new WZRstJobClient();
    // Marks the restore job client as ready.
    job_->_rstJobClientReady = 1;
}

StreamFixture::~StreamFixture() {
    // A test object still open is not a partial file: the job's destructor would remove its made-up path.
    delete job_->_ro;
    job_->_ro = nullptr;
    // Process state is reset only after the job is gone, so nothing the job's destructor leaves
    // behind reaches the next test.
    job_.reset();
    resetProcessRestoreState();
    wzplatform::setSettingsFile("");
}

void StreamFixture::header(const CXFileHeader& header, const FSRPreHeader* prehdr) {
    std::memset(static_cast<void*>(&prehdr_), 0, sizeof prehdr_);
    if (prehdr != nullptr) {
        prehdr_ = *prehdr;
    }
    // The payload is exactly one header's size. Tests that need a short header buffer build it
    // themselves.
    std::vector<unsigned char> buffer = pipelineBuffer(CXHDR_SIZE);
    CXFileHeader host = header;
    // The conversion swaps each field both ways alike: host order in, network order out.
    ConvertCXFileHeaderFromNetOrder(&host, reinterpret_cast<CXFileHeader*>(PipelineBufPayload(buffer.data())));
    // hdr_ is passed here, and eof() and badFile() later pass it back to the job.
    job_->OnBufferPlFsHdr(buffer.data(), &hdr_, &prehdr_);
    if (!checkSizes_) {
        // Most tests send what data they need under a header of a fixed size; the size check has tests of its own.
        job_->_itemSizeExpected = FclRestore::kSizeUnchecked;
    }
}

void StreamFixture::data(const std::string& bytes, uint32_t compressedLength) {
    std::vector<unsigned char> buffer = pipelineBuffer(bytes.size(), compressedLength);
    std::memcpy(PipelineBufPayload(buffer.data()), bytes.data(), bytes.size());
    // The payload length is taken from the string itself, not from compressedLength.
    job_->OnBufferPlData(buffer.data(), static_cast<int>(bytes.size()));
}

void StreamFixture::hole(uint32_t length) {
    std::vector<unsigned char> buffer = pipelineBuffer(sizeof length);
    // A hole's payload is only its length, as a 4-byte big-endian number. The job writes that many
    // zero bytes.
    wzbytes::storeBE32(PipelineBufPayload(buffer.data()), length);
    job_->OnBufferPlHole(buffer.data());
}

void StreamFixture::eof() {
    std::vector<unsigned char> buffer = pipelineBuffer(0);
    job_->OnBufferPlFsEof(buffer.data(), &hdr_);
    std::memset(static_cast<void*>(&prehdr_), 0, sizeof prehdr_);
}

void StreamFixture::badFile() {
    std::vector<unsigned char> buffer = pipelineBuffer(0);
    job_->OnBufferPlFsBadEof(buffer.data(), &hdr_);
    std::memset(static_cast<void*>(&prehdr_), 0, sizeof prehdr_);
}

std::string StreamFixture::planPartialFile(const std::string& item, int failWriteAt, unsigned long failCode) {
    Plan plan;
    plan.script.path = scratch_ / "partial";
    plan.script.failWriteAt = failWriteAt;
    plan.script.failCode = failCode;
    // The file exists with content before the job runs, so a test can see what happens to a
    // partial file. The plan is keyed by item name, and the factory uses it when that item's
    // header arrives.
    fcltest::writeFile(plan.script.path, "part");
    factory_->plans[item] = plan;
    return plan.script.path;
}

// Returns the journal from the first call that begins with prefix to the end. If no call matches,
// the result is empty. An empty prefix matches the first call, so it returns every call.
std::vector<std::string> StreamFixture::callsFrom(const std::string& prefix) const {
    auto at = journal_.calls.begin();
    while (at != journal_.calls.end() && at->compare(0, prefix.size(), prefix) != 0) {
        ++at;
    }
    return std::vector<std::string>(at, journal_.calls.end());
}

}  // namespace streamtest
