// fcl-image-run MEDIA DEST RESULTS: the FIR driver's image-level job, out of place into DEST, with the engine in this
// one process, as fcl-restore runs the stream job: for make bench, which sets it beside fcl-restore over the same
// media. RESULTS is made for the job's settings, log and staging files. Exit status 0 when the job ended well with
// every item restored, 1 when items failed, 2 when the job failed.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "tools/fcl-restore/HostSettings.h"
#include "tools/fir/FirJob.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fcl-image-run MEDIA DEST RESULTS\n");
        return 2;
    }
    const std::string media = argv[1];
    const std::string dest = argv[2];
    const std::string results = argv[3];
    if (mkdir(results.c_str(), 0700) != 0 || mkdir(dest.c_str(), 0755) != 0) {
        std::perror("fcl-image-run: cannot make DEST or RESULTS");
        return 2;
    }
    // The settings fcl-restore gives a job of its own, and its log level (FCL_LOG_LEVEL, else errors only).
    fclhost::SettingsChoice choice;
    choice.asRoot = geteuid() == 0;
    std::string settings;
    std::string why;
    if (!fclhost::composeSettings(choice, &settings, &why)) {
        std::fprintf(stderr, "fcl-image-run: %s\n", why.c_str());
        return 2;
    }
    std::ofstream(results + "/settings.ini") << settings;
    wzplatform::setResultsDirectory(results);
    wzplatform::setSettingsFile(results + "/settings.ini");
    FsRestoreArchive::setMediaDirectory(media);
    const char* level = std::getenv("FCL_LOG_LEVEL");
    g_ptrLogWriter =
        boost::make_shared<wzlog::FileLogWriter>(results + "/fclrestore.log", level != nullptr ? std::atoi(level) : -1);

    std::unique_ptr<CWzNetwork> firEnd;
    std::unique_ptr<CWzNetwork> engineEnd;
    if (CWzNetwork::makePair(&firEnd, &engineEnd).IsError()) {
        std::fprintf(stderr, "fcl-image-run: no session\n");
        return 2;
    }
    fir::FirSession session(std::move(firEnd));
    fir::FirJobOptions options;
    options.mediaDir = media;
    options.destDir = dest;
    options.imageLevel = true;
    fir::FirJobResult fir;
    std::thread driver([&] {
        fir = fir::runDefaultJob(session, options);
        session.close();
    });
    std::vector<char> name{'f', 'c', 'l', '-', 'i', 'm', 'a', 'g', 'e', '\0'};
    FclRestore job;
    const bool started = job.initialize(engineEnd.get(), name.data(), nullptr);
    if (started) {
        job.receiveRestoreMsgs();
        job.finalize();
    }
    engineEnd->shutdown();
    driver.join();
    const bool succeeded =
        started && job._fatalError == 0 && job._stopReceived == 0 && fir.outcome == fir::FirOutcome::Succeeded;
    unsigned long long restored = 0;
    unsigned long long failed = 0;
    if (const FsRestoreStatistics* statistics = job.getStatistics()) {
        restored = statistics->getNumFilesSucceeded();
        failed = statistics->getNumFilesFailed();
    }
    std::printf("fcl-image-run: %s; %llu restored, %llu failed (%s)\n", succeeded ? "ended" : "failed", restored,
                failed, fir::jobAccount(fir).c_str());
    return !succeeded ? 2 : failed != 0 ? 1 : 0;
}
