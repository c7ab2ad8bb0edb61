#pragma once
// The fuzz target's entry point, and what the restore of the last input reported (the replay of the seed corpus
// checks that a sound stream is restored whole, so that the target is known to reach the handlers).
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fclfuzz {

struct RestoreReport {
    bool succeeded = false;  // the job ended well, as the FIR driver and the engine both saw it
    std::string reason;
    uint64_t restored = 0;
    uint64_t failed = 0;
    // Whether the media was given a record (not for an input without a mark: an older pack's archive file), and what
    // the FIR driver found it lacks ("" where it holds the whole backup).
    bool recorded = false;
    std::string mediaFaults;
};

const RestoreReport& lastRestore();
// How long an input may run before the harness ends it as a finding; 0: without limit.
void setInputLimit(unsigned seconds);

}  // namespace fclfuzz
