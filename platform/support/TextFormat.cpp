/*
 * printf-style formatting into std::string. vformat formats the whole text with vsnprintf: first
 * into a 512-byte stack buffer, and a second time into a string of the exact length when that
 * buffer is too small. vformatArguments walks the format itself and rebuilds each conversion as
 * its own spec. It reads each argument with the va_arg type that the spec's length modifier and
 * conversion letter call for, and formats it with snprintf. Each formatted piece passes through
 * the `argument` callback before it is appended; literal text, "%%", "%n" and unknown conversions
 * are appended without it.
 */
#include "platform/support/TextFormat.h"

#include <sys/types.h>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace wztext {
namespace {

// One conversion, `spec` (a '%', its flags, width, precision, length and conversion letter), of `value`.
template <typename T>
std::string formatOne(const std::string& spec, T value) {
    char small[128];
    // snprintf returns the full length it needs even when it truncates. An error or empty output
    // gives an empty string.
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n <= 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    // One byte more for the terminator snprintf writes, then resize drops it. For example, n = 200
    // gives a 201-byte buffer and a 200-character result.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&text[0], text.size(), spec.c_str(), value);
    text.resize(static_cast<size_t>(n));
    return text;
}

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kDiff, kLongDouble };

// The length modifier at `p`, its text appended to `spec`; `p` moves past it.
Length readLength(const char*& p, std::string& spec) {
    struct Modifier {
        const char* text;
        Length length;
    };
    // The order matters: "hh" is tried before "h", and "ll" before "l". Otherwise "%lld" would
    // read as "l" followed by the conversion letter 'l'.
    static const Modifier kModifiers[] = {{"hh", Length::kChar}, {"h", Length::kShort},    {"ll", Length::kLongLong},
                                          {"l", Length::kLong},  {"q", Length::kLongLong}, {"L", Length::kLongDouble},
                                          {"j", Length::kMax},   {"z", Length::kSize},     {"Z", Length::kSize},
                                          {"t", Length::kDiff}};
    for (const Modifier& m : kModifiers) {
        const size_t n = std::strlen(m.text);
        if (std::strncmp(p, m.text, n) == 0) {
            spec.append(m.text, n);
            p += n;
            return m.length;
        }
    }
    return Length::kNone;
}

std::string formatSigned(const std::string& spec, Length length, va_list& args) {
    switch (length) {
        case Length::kLong:
            return formatOne(spec, va_arg(args, long));
        case Length::kLongLong:
            return formatOne(spec, va_arg(args, long long));
        case Length::kMax:
            return formatOne(spec, va_arg(args, intmax_t));
        case Length::kSize:
            return formatOne(spec, va_arg(args, ssize_t));
        case Length::kDiff:
            return formatOne(spec, va_arg(args, ptrdiff_t));
        default:
            // Also covers hh and h, since char and short arrive as int through the varargs, and
            // any modifier left without a case here.
            return formatOne(spec, va_arg(args, int));
    }
}

std::string formatUnsigned(const std::string& spec, Length length, va_list& args) {
    switch (length) {
        case Length::kLong:
            return formatOne(spec, va_arg(args, unsigned long));
        case Length::kLongLong:
            return formatOne(spec, va_arg(args, unsigned long long));
        case Length::kMax:
            return formatOne(spec, va_arg(args, uintmax_t));
        case Length::kSize:
            return formatOne(spec, va_arg(args, size_t));
        case Length::kDiff:
            // The argument is read as the signed type it was passed as, then handed on unsigned.
            return formatOne(spec, static_cast<size_t>(va_arg(args, ptrdiff_t)));
        default:
            return formatOne(spec, va_arg(args, unsigned int));
    }
}

}  // namespace

std::string vformat(const char* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    char small[512];
    va_list copy;
    // A copy is read, so `args` stays unread for the second pass below.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The second pass reads `args` itself; it runs at most once.
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string vformatArguments(const char* format, va_list args,
                             const std::function<std::string(std::string_view)>& argument) {
    if (format == nullptr) {
        return std::string();
    }
    // %m says the errno of the caller, whatever the formatting of the conversions before it leaves.
    const int callersErrno = errno;
    va_list rest;
    // Every conversion takes its arguments from `rest` in format order, the '*' widths and
    // precisions included.
    va_copy(rest, args);
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<size_t>(percent - p));
        p = percent + 1;
        // "%%" gives one percent sign, with no argument read and no call to `argument`.
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        // Flags are copied as written, including ' and I.
        while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) {
            spec += *p++;
        }
        if (*p == '*') {
            // A negative width is a '-' flag and the width: spelled so, it reads the same.
            spec += std::to_string(va_arg(rest, int));
            ++p;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                spec += *p++;
            }
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                // A negative precision is as if none were given.
                const int precision = va_arg(rest, int);
                ++p;
                if (precision >= 0) {
                    spec += "." + std::to_string(precision);
                }
            } else {
                // A '.' with no digits stays in the spec, which printf reads as precision 0.
                spec += '.';
                while (std::isdigit(static_cast<unsigned char>(*p))) {
                    spec += *p++;
                }
            }
        }
        const Length length = readLength(p, spec);
        const char conversion = *p;
        // A format that ends inside a conversion keeps that part as written: "50%" gives "50%".
        if (conversion == '\0') {
            out += spec;
            break;
        }
        ++p;
        spec += conversion;
        std::string piece;
        switch (conversion) {
            case 'd':
            case 'i':
                piece = formatSigned(spec, length, rest);
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                piece = formatUnsigned(spec, length, rest);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                piece = length == Length::kLongDouble ? formatOne(spec, va_arg(rest, long double))
                                                      : formatOne(spec, va_arg(rest, double));
                break;
            case 'c':
                // "%lc" takes a wint_t.
                piece = length == Length::kLong ? formatOne(spec, va_arg(rest, wint_t))
                                                : formatOne(spec, va_arg(rest, int));
                break;
            case 's':
                piece = length == Length::kLong ? formatOne(spec, va_arg(rest, const wchar_t*))
                                                : formatOne(spec, va_arg(rest, const char*));
                break;
            case 'p':
                piece = formatOne(spec, va_arg(rest, void*));
                break;
            case 'n':
                // "%n" takes its pointer argument so that the ones after it stay in line, writes
                // nothing through it and adds nothing to `out`.
                va_arg(rest, void*);
                continue;
            case 'm':
                errno = callersErrno;
                // "%m" takes no argument: glibc's snprintf reads errno, restored on the line
                // before, and the 0 is not read.
                piece = formatOne(spec, 0);
                break;
            default:
                // An unknown conversion letter is appended as written; no argument is read.
                out += spec;
                continue;
        }
        out += argument(piece);
    }
    va_end(rest);
    // The snprintf calls may have changed errno; the caller gets its own back.
    errno = callersErrno;
    return out;
}

}  // namespace wztext
