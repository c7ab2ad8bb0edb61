#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files/UniqueFd.h"
#include "platform/mounts/FXFolder.h"
#include "platform/support/FXErrorUtil.h"

namespace {

const char kProcMounts[] = "/proc/self/mounts";

std::mutex g_pathLock;
std::string g_tablePath;

// The kernel writes blanks, tabs, line feeds and backslashes of a field as a backslash and three octal digits.
std::string unescaped(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                           field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7';
        if (octal) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The whole table, read until its end (a /proc file tells no size); false when it cannot be opened. A read that
// fails ends the table there.
bool readTable(const std::string& path, std::string* text) {
    wzfiles::UniqueFd table(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!table.valid()) {
        return false;
    }
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(table.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        text->append(chunk, static_cast<size_t>(n));
    }
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first `count` blank-separated fields of a line at most, as they stand.
size_t fieldsOf(const char* at, const char* end, std::string* fields, size_t count) {
    size_t found = 0;
    while (found < count) {
        while (at < end && blank(*at)) {
            ++at;
        }
        if (at == end) {
            break;
        }
        const char* start = at;
        while (at < end && !blank(*at)) {
            ++at;
        }
        fields[found++].assign(start, at);
    }
    return found;
}

}  // namespace

namespace wzmounts {

void setMountTablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathLock);
    g_tablePath = path;
}

std::string mountTablePath() {
    std::lock_guard<std::mutex> lock(g_pathLock);
    return g_tablePath.empty() ? std::string(kProcMounts) : g_tablePath;
}

}  // namespace wzmounts

CQiError FXFolder::getLogicalVolumeList(std::list<WzMntTab::Entry>& list, const char* /*unused*/) {
    list.clear();
    const std::string path = wzmounts::mountTablePath();
    std::string text;
    if (!readTable(path, &text)) {
        const int err = errno != 0 ? errno : ENOENT;
        return FXErrorUtil::ErrorErrNo(FX_HERE, err, "cannot read the mount table [%s]", path.c_str());
    }
    const char* const end = text.data() + text.size();
    for (const char* line = text.data(); line < end;) {
        const char* next = line;
        while (next < end && *next != '\n') {
            ++next;
        }
        // Device, directory, type, options.
        std::string fields[4];
        if (fieldsOf(line, next, fields, 4) >= 3 && fields[0][0] != '#') {
            WzMntTab::Entry entry;
            entry.device = unescaped(fields[0]);
            entry.mountDir = unescaped(fields[1]);
            entry.extra = unescaped(fields[3]);
            entry.fsType = unescaped(fields[2]);
            list.push_back(std::move(entry));
        }
        line = next + 1;
    }
    return CQiError::Success();
}
