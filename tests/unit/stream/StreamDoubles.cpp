/*
 * Gives the stream doubles their behaviour: the test object notes each call in the journal and
 * answers from its script, the factory looks up a plan by the header's name to make, decline,
 * throw or build an object, and the job turns each recorded item into a result line. A failure
 * puts its code into the factory's shared error code, which closeObject then reports. Paths under
 * the journal's root are shown with "/dst" in its place.
 */
#include "tests/unit/stream/StreamDoubles.h"

#include <algorithm>

namespace streamtest {

// A path counts as under root only at a component boundary: with root "/tmp/r", "/tmp/r/a" shows
// as "/dst/a" and "/tmp/r" as "/dst", but "/tmp/rx" stays as it is. An empty root leaves every
// path unchanged.
std::string Journal::shown(const std::string& path) const {
    const bool under = !root.empty() && path.compare(0, root.size(), root) == 0 &&
                       (path.size() == root.size() || path[root.size()] == '/');
    return under ? "/dst" + path.substr(root.size()) : path;
}

std::string hex(unsigned long value) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

TestObject::TestObject(Journal& journal, FsRestoreObjectsFactory& factory, const ObjectScript& script)
    : journal_(journal), factory_(factory), script_(script) {}

TestObject::~TestObject() {
    journal_.note("destroy " + journal_.shown(script_.path));
}

// The code goes into the factory for closeObject and the engine to read; the answer is 0 unless
// the script asks for a failure that still answers 1.
int TestObject::fail() {
    factory_.setErrCode(script_.failCode);
    return script_.failAnswersOne ? 1 : 0;
}

int TestObject::openObject() {
    journal_.note("open " + journal_.shown(script_.path));
    if (script_.openCode != 0) {
        factory_.setErrCode(script_.openCode);
    }
    return script_.openResult;
}

int TestObject::writeData(void* buffer, int length) {
    journal_.note("write " + std::to_string(length));
    journal_.writeLengths.push_back(length);
    const char* bytes = static_cast<const char*>(buffer);
    journal_.bytes.append(bytes, static_cast<size_t>(length));
    // Zero-only buffers are kept by address, so a test can tell which source buffer the engine
    // wrote zeros from.
    if (length > 0 && std::all_of(bytes, bytes + length, [](char c) { return c == 0; })) {
        journal_.zeroSources.insert(buffer);
    }
    // Writes are counted from zero: failWriteAt 1 fails the second write, and -1 never matches.
    return writes_++ == script_.failWriteAt ? fail() : 1;
}

int TestObject::makeHole(int length) {
    // The cast shows a length past INT_MAX as its unsigned value, so a hole of 0xfffff000 bytes is
    // noted as "hole 4294963200".
    journal_.note("hole " + std::to_string(static_cast<unsigned int>(length)));
    return holes_++ == script_.failHoleAt ? fail() : 1;
}

int TestObject::closeObject() {
    journal_.note("close " + journal_.shown(script_.path) + " code=" + hex(factory_.getErrCode()));
    return 1;
}

TestFactory::TestFactory(Journal& journal, unsigned long options)
    : FsRestoreObjectsFactory(nullptr, 0, const_cast<char*>(journal.root.c_str()), options), journal_(journal) {}

FsRestoreObject* TestFactory::createRestoreObject(CXFileHeader* header, unsigned long version) {
    const std::string name = header->h_filename;
    journal_.note("create " + name + " v" + std::to_string(version));
    Plan plan;
    auto found = plans.find(name);
    if (found != plans.end()) {
        plan = found->second;
    }
    // kDecline sets the factory's code and returns null, kNullWithoutCode returns null and leaves
    // the code as it was, kThrow raises ClExceptError with the plan's code, and kMade hands the
    // header to the plan's make. A name without a plan gets a default Plan, which is an ordinary
    // object.
    switch (plan.kind) {
        case Plan::kDecline:
            setErrCode(plan.code);
            return nullptr;
        case Plan::kNullWithoutCode:
            return nullptr;
        case Plan::kThrow:
            throw ClExceptError(static_cast<int>(plan.code));
        case Plan::kMade:
            return plan.make(header);
        case Plan::kObject:
            break;
    }
    // An empty script path becomes the root followed by the header's name: root "/tmp/r" and name
    // "/f" give "/tmp/r/f", shown as "/dst/f".
    if (plan.script.path.empty()) {
        plan.script.path = journal_.root + name;
    }
    return new TestObject(journal_, *this, plan.script);
}

void TestJob::HandleRestoreFileUpdate(const char* path, int errCode, FsRestoreObject* object,
                                      const std::string& suffix) {
    // For example, "/dst/f 0x0 obj": the shown path, the code in hex, " obj" when an object was
    // given, then the suffix.
    journal_.results.push_back(journal_.shown(path) + " " + hex(static_cast<unsigned int>(errCode)) +
                               (object != nullptr ? " obj" : "") + suffix);
    journal_.note("result " + journal_.results.back());
}

}  // namespace streamtest
