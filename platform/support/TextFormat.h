#pragma once
// printf into a std::string: the one formatter behind error texts, log lines and FXString::Format.
#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace wztext {

// The text `format` makes of `args`; empty for a null format or one printf cannot render. Short texts cost no
// allocation beyond the string's own.
std::string vformat(const char* format, va_list args);

// The same text, but what each conversion makes of its argument (its padding and precision applied) goes through
// `argument` first, while the format's own bytes stay as they are: a caller spells what the arguments bring (a name
// from a backup) and keeps the tabs and line feeds its format holds. A conversion printf does not know is kept as
// text; %n writes nothing.
std::string vformatArguments(const char* format, va_list args,
                             const std::function<std::string(std::string_view)>& argument);

}  // namespace wztext
