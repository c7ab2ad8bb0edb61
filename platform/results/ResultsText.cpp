#include "platform/results/ResultsText.h"

#include <cstring>

namespace wzresults {
namespace {

bool plain(unsigned char c) {
    return c >= 0x20 && c != 0x7f;
}

// Whether [p, end) holds a byte that cannot stand in a line as it is.
bool holdsByteToSpell(const char* p, const char* end) {
    for (; p != end; ++p) {
        if (!plain(static_cast<unsigned char>(*p))) {
            return true;
        }
    }
    return false;
}

// Appends `text` spelling out what would break the line; false when a NUL byte ended it.
bool appendSpelled(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        // Plain characters go in runs; only the few that would break the line are spelled out.
        const char* run = p;
        while (p != end && plain(static_cast<unsigned char>(*p))) {
            ++p;
        }
        out.append(run, static_cast<size_t>(p - run));
        if (p == end) {
            return true;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        ++p;
        if (c == '\0') {
            return false;
        } else if (c == '\r') {
            out += "<CR>";
        } else if (c == '\n') {
            out += "<LF>";
        } else if (c == '\t') {
            // The tab separates a line's text from its status.
            out += "<TAB>";
        } else {
            static const char kHex[] = "0123456789abcdef";
            const char hex[] = {'<', 'x', kHex[c >> 4], kHex[c & 0xf], '>'};
            out.append(hex, sizeof hex);
        }
    }
}

}  // namespace

void appendOneLine(std::string& out, const char* text) {
    if (text != nullptr) {
        appendOneLine(out, {std::string_view(text)});
    }
}

void appendOneLine(std::string& out, std::initializer_list<std::string_view> pieces) {
    // Nearly every text holds nothing to spell out: it goes in as it is, and is looked at once there.
    const size_t start = out.size();
    for (std::string_view piece : pieces) {
        out.append(piece);
    }
    if (!holdsByteToSpell(out.data() + start, out.data() + out.size())) {
        return;
    }
    out.resize(start);
    for (std::string_view piece : pieces) {
        if (!appendSpelled(out, piece)) {
            return;
        }
    }
}

std::string aclLossText(int error) {
    return std::string("The item was restored without its access-control lists or extended attributes (") +
           strerror(error) + ").";
}

}  // namespace wzresults
