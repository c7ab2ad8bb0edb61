// fcl-holes SOURCE COPY: compares the data runs of every regular file under SOURCE with its copy under COPY.
// Prints one line per difference; exit 0 when every copy keeps its source's holes, 1 when one does not, 2 on error.
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tools/cli/CommandLine.h"
#include "tools/fcl-holes/DataRuns.h"

namespace {

std::string g_source;
std::string g_copy;
int g_status = 0;

int visit(const char* path, const struct stat* st, int type, FTW*) {
    if (type != FTW_F || !S_ISREG(st->st_mode)) {
        return 0;
    }
    const std::string relative = std::string(path).substr(g_source.size());
    std::vector<fclholes::DataRun> want, got;
    std::string why;
    if (!fclholes::dataRuns(path, &want, &why) || !fclholes::dataRuns(g_copy + relative, &got, &why)) {
        fprintf(stderr, "fcl-holes: %s\n", why.c_str());
        g_status = 2;
        return 0;
    }
    if (got != want) {
        printf("%s: data runs %s, source %s\n", relative.c_str(), fclholes::describeRuns(got).c_str(),
               fclholes::describeRuns(want).c_str());
        g_status = g_status == 0 ? 1 : g_status;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fcltool::CommandLine line("fcl-holes", "SOURCE COPY",
                              "Compares where each regular file under SOURCE holds data and holes with its copy under "
                              "COPY, and prints a line for each copy that differs.",
                              "Exit status: 0 every copy keeps its source's data runs; 1 a copy does not; 2 a file "
                              "cannot be read, or the command line was wrong.\n");
    line.operand("SOURCE", &g_source);
    line.operand("COPY", &g_copy);
    std::string message;
    const fcltool::Parsed parsed = line.parse(argc, argv, &message);
    if (parsed != fcltool::Parsed::Run) {
        return fcltool::finish(parsed, "fcl-holes", message, std::cout, std::cerr);
    }
    while (g_source.size() > 1 && g_source.back() == '/') {
        g_source.pop_back();
    }
    if (nftw(g_source.c_str(), visit, 64, FTW_PHYS) != 0) {
        perror(("fcl-holes: " + g_source).c_str());
        return 2;
    }
    return g_status;
}
