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

void appendSpelledByte(std::string& out, unsigned char c) {
    if (c == '\r') {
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
        }
        appendSpelledByte(out, c);
    }
}

// The length of the UTF-8 sequence of a printable character other than ASCII at the start of [p, end); 0 when there
// is none there (the lead byte's ranges of the second byte rule out overlong forms, surrogates and C1 controls) or the
// character is one that reorders or breaks the line.
size_t printableSequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        low = lead == 0xc2 ? 0xa0 : low;  // C2 80 to C2 9F: the C1 controls
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : low;
        high = lead == 0xed ? 0x9f : high;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high;
    }
    if (length == 0 || static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) {
            return 0;
        }
    }
    // What reorders or breaks a line on a terminal: the line and paragraph separators and the bidirectional embeddings
    // and overrides (U+2028 to U+202E, E2 80 A8 to AE) and isolates (U+2066 to U+2069, E2 81 A6 to A9).
    if (lead == 0xe2 &&
        ((p[1] == 0x80 && p[2] >= 0xa8 && p[2] <= 0xae) || (p[1] == 0x81 && p[2] >= 0xa6 && p[2] <= 0xa9))) {
        return 0;
    }
    return length;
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

size_t shownAsIs(std::string_view text) {
    const auto* const start = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = start + text.size();
    const unsigned char* p = start;
    while (p != end) {
        if (*p < 0x80) {
            if (!plain(*p)) {
                break;
            }
            ++p;
        } else if (const size_t length = printableSequence(p, end)) {
            p += length;
        } else {
            break;
        }
    }
    return static_cast<size_t>(p - start);
}

std::string shownOnTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const size_t run = shownAsIs(text);
        out.append(text.data(), run);
        text.remove_prefix(run);
        if (text.empty()) {
            return out;
        }
        appendSpelledByte(out, static_cast<unsigned char>(text.front()));
        text.remove_prefix(1);
    }
}

std::string aclLossText(int error) {
    return std::string("The item was restored without its access-control lists or extended attributes (") +
           strerror(error) + ").";
}

}  // namespace wzresults
