// fcl-holes SOURCE COPY: compares the data runs of every regular file under SOURCE with its copy under COPY.
// Prints one line per difference; exit 0 when every copy keeps its source's holes, 1 when one does not, 2 on error.
// Both trees are walked by descriptor, so paths of any length compare, as the restore writes them.
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/files/UniqueFd.h"
#include "tools/cli/CommandLine.h"
#include "tools/fcl-holes/DataRuns.h"
#include "tools/fcl-pack/SourceWalk.h"

namespace {

// The directories of the copy, entered from its root one name at a time; the last one entered is kept, since the
// files of one directory come one after the other.
class CopyTree {
public:
    explicit CopyTree(wzfiles::UniqueFd root) : root_(std::move(root)) {}
    // The file at `relative` ("/dir/name") opened for reading, never through a link: -1 with errno otherwise.
    int open(const std::string& relative) {
        const size_t slash = relative.rfind('/');
        const std::string directory = relative.substr(0, slash);
        if (!held_.valid() || directory != heldPath_) {
            held_.reset(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
            heldPath_.clear();
            for (size_t start = 1; held_.valid() && start <= directory.size();) {
                const size_t end = std::min(directory.find('/', start), directory.size());
                const std::string name = directory.substr(start, end - start);
                held_.reset(::openat(held_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                start = end + 1;
            }
            if (!held_.valid()) {
                return -1;
            }
            heldPath_ = directory;
        }
        return fclholes::openRegularFile(held_.get(), relative.c_str() + slash + 1);
    }

private:
    wzfiles::UniqueFd root_;
    wzfiles::UniqueFd held_;
    std::string heldPath_;
};

// Why a file could not be opened for its data runs.
const char* openFailure(int error) {
    return error == ENXIO ? "not a regular file" : strerror(error);
}

// The directory `operand` names, resolved and opened: false with one line on standard error when it cannot be.
bool openTree(const std::string& operand, std::string* resolved, wzfiles::UniqueFd* fd) {
    char real[PATH_MAX];
    if (realpath(operand.c_str(), real) == nullptr) {
        fprintf(stderr, "fcl-holes: %s: %s\n", operand.c_str(), strerror(errno));
        return false;
    }
    *resolved = real;
    fd->reset(::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd->valid()) {
        fprintf(stderr, "fcl-holes: %s: %s\n", operand.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sourceOperand;
    std::string copyOperand;
    fcltool::CommandLine line("fcl-holes", "SOURCE COPY",
                              "Compares where each regular file under SOURCE holds data and holes with its copy under "
                              "COPY, and prints a line for each copy that differs.",
                              "Exit status: 0 every copy keeps its source's data runs; 1 a copy does not; 2 a file "
                              "cannot be read, or the command line was wrong.\n");
    line.operand("SOURCE", &sourceOperand);
    line.operand("COPY", &copyOperand);
    std::string message;
    const fcltool::Parsed parsed = line.parse(argc, argv, &message);
    if (parsed != fcltool::Parsed::Run) {
        return fcltool::finish(parsed, "fcl-holes", message, std::cout, std::cerr);
    }
    std::string source;
    std::string copyRoot;
    wzfiles::UniqueFd sourceFd;
    wzfiles::UniqueFd copyFd;
    // A COPY that is not there is said once, not once for each file.
    if (!openTree(sourceOperand, &source, &sourceFd) || !openTree(copyOperand, &copyRoot, &copyFd)) {
        return 2;
    }
    CopyTree copy(std::move(copyFd));
    int status = 0;
    std::string why;
    const bool walked = SourceWalk::walk(
        source,
        [&](const SourceWalk::Met& met) {
            if (met.event != SourceWalk::Event::kItem) {
                fprintf(stderr, "fcl-holes: %s: %s\n", met.place->path.c_str(),
                        met.event == SourceWalk::Event::kCycle ? "a directory cycle" : strerror(met.error));
                status = 2;
                return SourceWalk::Step::kGoOn;
            }
            if (!S_ISREG(met.info->st_mode)) {
                return SourceWalk::Step::kGoOn;
            }
            const std::string relative = met.place->path.substr(source.size() == 1 ? 0 : source.size());
            std::vector<fclholes::DataRun> want, got;
            const wzfiles::UniqueFd sourceFile(fclholes::openRegularFile(met.place->dirFd, met.place->name.c_str()));
            if (!sourceFile.valid()) {
                fprintf(stderr, "fcl-holes: %s: %s\n", met.place->path.c_str(), openFailure(errno));
                status = 2;
                return SourceWalk::Step::kGoOn;
            }
            const wzfiles::UniqueFd copyFile(copy.open(relative));
            if (!copyFile.valid()) {
                fprintf(stderr, "fcl-holes: %s: %s\n", (copyRoot + relative).c_str(), openFailure(errno));
                status = 2;
                return SourceWalk::Step::kGoOn;
            }
            if (!fclholes::dataRunsOf(sourceFile.get(), met.place->path, &want, &why) ||
                !fclholes::dataRunsOf(copyFile.get(), copyRoot + relative, &got, &why)) {
                fprintf(stderr, "fcl-holes: %s\n", why.c_str());
                status = 2;
                return SourceWalk::Step::kGoOn;
            }
            if (got != want) {
                printf("%s: data runs %s, source %s\n", relative.c_str(), fclholes::describeRuns(got).c_str(),
                       fclholes::describeRuns(want).c_str());
                status = status == 0 ? 1 : status;
            }
            return SourceWalk::Step::kGoOn;
        },
        &why);
    if (!walked) {
        fprintf(stderr, "fcl-holes: %s\n", why.c_str());
        return 2;
    }
    return status;
}
