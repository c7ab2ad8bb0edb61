// fcl-pack [--buffer KiB] [--archives N] SOURCE_DIR MEDIA_DIR: packs a tree into archive files.
#include <cstdio>
#include <iostream>

#include "platform/archive/ArchiveFormat.h"
#include "tools/cli/CommandLine.h"
#include "tools/fcl-pack/TreePacker.h"

namespace po = boost::program_options;

namespace {

const char kAbout[] = "Packs the tree SOURCE_DIR into archive files in MEDIA_DIR, which must hold none yet.";
const char kExitStatus[] =
    "Exit status: 0 every item was packed; 1 the backup was written but some items could not be read and are\n"
    "left out, or changed while they were read (each named on standard error); 2 nothing usable was written, or\n"
    "the command line was wrong.\n";

}  // namespace

int main(int argc, char** argv) {
    PackOptions options;
    unsigned bufferKiB = 256;
    fcltool::CommandLine line("fcl-pack", "[options] SOURCE_DIR MEDIA_DIR", kAbout, kExitStatus);
    line.options()("buffer", po::value<unsigned>(&bufferKiB)->default_value(256)->value_name("KiB"),
                   "data buffer size in KiB (1 to 16384)")(
        "archives", po::value<unsigned>(&options.archives)->default_value(1)->value_name("N"),
        "number of archive files (1 or more)");
    line.operand("SOURCE_DIR", &options.source);
    line.operand("MEDIA_DIR", &options.media);
    std::string message;
    fcltool::Parsed parsed = line.parse(argc, argv, &message);
    // Checked only once parsing succeeded, so a help request or parse error keeps its own message;
    // the upper bound is the archive format's largest payload, in whole KiB.
    if (parsed == fcltool::Parsed::Run && (bufferKiB == 0 || bufferKiB > fclarchive::kMaxPayload / 1024)) {
        parsed = fcltool::Parsed::Error;
        message = "--buffer must lie between 1 and " + std::to_string(fclarchive::kMaxPayload / 1024) + " KiB";
    }
    // An archive count of zero is refused here: no archive could be written.
    if (parsed == fcltool::Parsed::Run && options.archives == 0) {
        parsed = fcltool::Parsed::Error;
        message = "--archives must be 1 or more";
    }
    // Any outcome but Run (help, or an error from parsing or the checks above) ends here, through
    // the shared finish.
    if (parsed != fcltool::Parsed::Run) {
        return fcltool::finish(parsed, "fcl-pack", message, std::cout, std::cerr);
    }
    // Widened before multiplying, so a large KiB count cannot overflow unsigned; e.g. the default
    // 256 gives 262144 bytes, the same as PackOptions' own default.
    options.bufferBytes = static_cast<size_t>(bufferKiB) * 1024;
    // run's 0, 1 or 2 becomes the exit status described in kExitStatus.
    return TreePacker(std::move(options)).run();
}
