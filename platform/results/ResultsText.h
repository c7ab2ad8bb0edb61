#pragma once
// Text as one line of results: a name may hold line breaks and tabs, a results line may not.
#include <initializer_list>
#include <string>
#include <string_view>

namespace wzresults {

// Appends `text` (null: nothing) to `out` with each carriage return as "<CR>", each line feed as "<LF>", each tab as
// "<TAB>" and every other control byte as "<xNN>" (two hex digits): whatever a name holds, one item is one line and
// the status after its last tab is the item's.
void appendOneLine(std::string& out, const char* text);
// The same for a text given in pieces, one after the other, as if joined into one C string first: a NUL byte in a
// piece ends the text.
void appendOneLine(std::string& out, std::initializer_list<std::string_view> pieces);

// The text of a restored item's line that says it lost its ACLs or extended attributes, `error` (errno) the
// reason; the line has status 15 (restored with warnings).
std::string aclLossText(int error);

// How many bytes at the start of `text` a terminal shows as the text they are: printable ASCII, and UTF-8 sequences
// of characters other than the C1 controls (U+0080 to U+009F), which some terminals obey as they obey a lone byte
// 0x80 to 0x9f, and other than those that reorder or break a line (the bidirectional embeddings, overrides and
// isolates U+202A to U+202E and U+2066 to U+2069, the line and paragraph separators U+2028 and U+2029). The byte after
// them, if any, is one to spell out: a control byte, DEL, a byte that is not part of valid UTF-8 or the first byte of
// such a character.
size_t shownAsIs(std::string_view text);

// `text` as a terminal may show it: what shownAsIs passes as it is, every other byte spelled as a results line spells
// a control byte ("<CR>", "<LF>", "<TAB>", "<xNN>"), so that no name from a backup can drive the terminal (retitle
// it, clear it, move the cursor) or break the line it stands in.
std::string shownOnTerminal(std::string_view text);

inline std::string oneLine(const char* text) {
    std::string out;
    appendOneLine(out, text);
    return out;
}

}  // namespace wzresults
