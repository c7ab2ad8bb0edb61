/*
 * Writes and reads the text index of an archive file. formatIndexLine escapes each path with
 * escapeIndexPath, so tabs separate fields and a line feed ends each entry. parseIndexLineIn
 * splits a line back into offset, kind, path and an optional size, undoing the escapes.
 * IndexReader pulls one line at a time with getline, keeping a count of lines and bytes and a
 * running CRC over the exact bytes read. A failed read or a bad line makes next return false with
 * malformed set.
 */
#include "platform/archive/ArchiveIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files/UniqueFd.h"
#include "platform/support/Crc32.h"

namespace fclarchive {

std::string escapeIndexPath(const std::string& path) {
    std::string text;
    text.reserve(path.size());
    for (char c : path) {
        switch (c) {
            case '\t':
                text += "\\t";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\\':
                text += "\\\\";
                break;
            default:
                text += c;
        }
    }
    return text;
}

namespace {

// The decimal number that is the whole of [at, end), no sign, within 64 bits.
bool decimalIn(const char* at, const char* end, uint64_t& value) {
    if (at == end) {
        return false;
    }
    uint64_t parsed = 0;
    for (; at != end; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        // Refuses a digit that would pass UINT64_MAX: after 1844674407370955161, digit 5 gives
        // exactly the maximum, while 6 fails because 161 exceeds (UINT64_MAX - 6) / 10, which ends
        // in 160.
        if (parsed > (UINT64_MAX - digit) / 10) {
            return false;
        }
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

// The runs between escapes are copied whole: a path seldom holds one.
bool unescapeInto(const char* at, const char* end, std::string& path) {
    // On false, `path` holds what was decoded before the bad escape.
    path.clear();
    while (at != end) {
        const auto* escape = static_cast<const char*>(memchr(at, '\\', static_cast<size_t>(end - at)));
        if (escape == nullptr) {
            path.append(at, end);
            return true;
        }
        path.append(at, escape);
        if (escape + 1 == end) {
            return false;
        }
        switch (escape[1]) {
            case 't':
                path += '\t';
                break;
            case 'n':
                path += '\n';
                break;
            case '\\':
                path += '\\';
                break;
            default:
                return false;
        }
        at = escape + 2;
    }
    return true;
}

bool parseIndexLineIn(const char* line, const char* end, IndexEntry& entry) {
    const auto* tab1 = static_cast<const char*>(memchr(line, '\t', static_cast<size_t>(end - line)));
    // The offset field must not be empty.
    if (tab1 == nullptr || tab1 == line) {
        return false;
    }
    const auto* tab2 = static_cast<const char*>(memchr(tab1 + 1, '\t', static_cast<size_t>(end - tab1 - 1)));
    // The kind must not be empty, and something must follow it as the path.
    if (tab2 == nullptr || tab2 == tab1 + 1 || tab2 + 1 == end) {
        return false;
    }
    if (!decimalIn(line, tab1, entry.offset)) {
        return false;
    }
    // `entry` is filled field by field, so a line refused later leaves it partly changed.
    entry.kind.assign(tab1 + 1, tab2);
    // A path never holds a tab of its own (it is written \t): one more field after it is the item's data bytes.
    const auto* tab3 = static_cast<const char*>(memrchr(tab2 + 1, '\t', static_cast<size_t>(end - tab2 - 1)));
    entry.dataBytes = 0;
    // The tail counts as a size only when it is all digits and a path precedes it; otherwise it
    // stays part of the path.
    entry.sized = tab3 != nullptr && tab3 != tab2 + 1 && decimalIn(tab3 + 1, end, entry.dataBytes);
    return unescapeInto(tab2 + 1, entry.sized ? tab3 : end, entry.path);
}

}  // namespace

bool unescapeIndexPath(const std::string& text, std::string& path) {
    return unescapeInto(text.data(), text.data() + text.size(), path);
}

std::string formatIndexLine(uint64_t offset, const char* kind, const std::string& path) {
    return std::to_string(offset) + '\t' + kind + '\t' + escapeIndexPath(path) + '\n';
}

std::string formatIndexLine(uint64_t offset, const char* kind, const std::string& path, uint64_t dataBytes) {
    std::string line = formatIndexLine(offset, kind, path);
    // Inserted before the trailing line feed: "12\tfile\t/a\n" becomes "12\tfile\t/a\t345\n".
    line.insert(line.size() - 1, '\t' + std::to_string(dataBytes));
    return line;
}

bool parseIndexLine(const std::string& line, IndexEntry& entry) {
    return parseIndexLineIn(line.data(), line.data() + line.size(), entry);
}

bool IndexReader::open(const std::string& path) {
    // Opened without waiting and read only when it is a file: a FIFO at an index's name would hold the reader for
    // ever, and a device would be read without end.
    file_.reset();
    // fd closes itself on every path that does not hand it to fdopen.
    wzfiles::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) == 0) {
        const int status = fcntl(fd.get(), F_GETFL);
        if (!S_ISREG(st.st_mode)) {
            fd.reset();
            // errno is set here so that a caller told false learns why, as for a failed open.
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        } else if (status >= 0 && fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == 0) {
            file_.reset(fdopen(fd.get(), "re"));
            if (file_ != nullptr) {
                // Released only once the FILE owns the descriptor; otherwise fd still closes it.
                fd.release();
            }
        }
    }
    // The counters restart with each open, while getline's buffer is kept for reuse.
    malformed_ = false;
    lineNumber_ = 0;
    bytes_ = 0;
    crc_ = 0;
    return file_ != nullptr;
}

bool IndexReader::next(IndexEntry& entry) {
    if (!file_) {
        return false;
    }
    // getline may reallocate its buffer, so ownership is handed to it and taken back afterwards.
    char* line = line_.release();
    const ssize_t length = getline(&line, &lineCapacity_, file_.get());
    line_.reset(line);
    // Checked before the length, because getline answers -1 both at a clean end and on an error.
    if (ferror(file_.get())) {
        // A read that fails part-way must not pass for the end of a shorter index.
        malformed_ = true;
        return false;
    }
    if (length < 0) {
        return false;
    }
    ++lineNumber_;
    // The line feed is counted too, so bytes_ and crc_ cover the file's exact bytes.
    bytes_ += static_cast<uint64_t>(length);
    crc_ = wzcrc::crc32Update(crc_, line, static_cast<size_t>(length));
    const char* end = line + length;
    // A last line without a line feed is still parsed.
    if (end != line && end[-1] == '\n') {
        --end;
    }
    if (!parseIndexLineIn(line, end, entry)) {
        malformed_ = true;
        return false;
    }
    return true;
}

}  // namespace fclarchive
