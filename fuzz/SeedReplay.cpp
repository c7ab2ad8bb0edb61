// The fuzz target built as a plain program: restores each seed named on the command line (files, or directories of
// them) once, as the fuzzer would, and fails unless each is restored whole, from media the FIR driver finds whole,
// with nothing changed outside. Inputs named after --findings are the fuzzer's findings: hostile streams that need
// only run through as the fuzzer runs them (within the harness's limit, nothing outside changed, and under the
// sanitizers nothing leaked or misused). --limit=SECONDS bounds each input (30 by default; a seed takes well under
// one): past it the harness aborts, as it ends a fuzzer's input.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzRestore.h"

namespace {

void addSeeds(const std::string& path, std::vector<std::string>& seeds) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(path + "/" + entry->d_name);
                }
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        seeds.insert(seeds.end(), names.begin(), names.end());
    } else {
        seeds.push_back(path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    size_t firstFinding = SIZE_MAX;
    unsigned limit = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--findings") {
            firstFinding = seeds.size();
        } else if (strncmp(argv[i], "--limit=", 8) == 0) {
            limit = static_cast<unsigned>(strtoul(argv[i] + 8, nullptr, 10));
        } else {
            addSeeds(argv[i], seeds);
        }
    }
    if (seeds.empty()) {
        fprintf(stderr, "fcl-fuzz-replay: no seeds given\n");
        return 2;
    }
    fclfuzz::setInputLimit(limit);
    int failures = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string& seed = seeds[i];
        std::ifstream in(seed, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            fprintf(stderr, "fcl-fuzz-replay: cannot read %s\n", seed.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const fclfuzz::RestoreReport& report = fclfuzz::lastRestore();
        if (i >= firstFinding) {
            printf("%s: ran through, %llu restored, %llu failed\n", seed.c_str(),
                   static_cast<unsigned long long>(report.restored), static_cast<unsigned long long>(report.failed));
            continue;
        }
        // A seed reaches the reader as the host reads a packed media (or an older pack's, without a record): whole.
        const bool whole = report.succeeded && report.failed == 0 && report.restored != 0 && report.mediaFaults.empty();
        printf("%s: %s, %llu restored, %llu failed, %s%s%s%s%s\n", seed.c_str(), whole ? "restored" : "NOT restored",
               static_cast<unsigned long long>(report.restored), static_cast<unsigned long long>(report.failed),
               report.recorded ? "a recorded backup" : "an older pack's", whole ? "" : ": ",
               whole ? "" : report.reason.c_str(),
               report.mediaFaults.empty() ? "" : "; the media: ", report.mediaFaults.c_str());
        failures += whole ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
