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

inline std::string oneLine(const char* text) {
    std::string out;
    appendOneLine(out, text);
    return out;
}

}  // namespace wzresults
