// Error texts, log lines and FXString::Format are made by one formatter: the same format gives the same text on
// every path, on both sides of its stack buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/LogWriter.h"
#include "platform/support/FXErrorUtil.h"
#include "platform/support/FXString.h"
#include "platform/support/TextFormat.h"

namespace {

TEST(TextFormat, ErrorsLogLinesAndStringsGiveTheSameText) {
    for (size_t length : {0u, 1u, 505u, 511u, 512u, 513u, 5000u}) {
        SCOPED_TRACE(length);
        std::string filler(length, 'q');
        std::string want = "item <" + filler + "> failed with 42";
        std::string formatted;
        EXPECT_EQ(FXString::Format(formatted, "item <%s> failed with %d", filler.c_str(), 42), want);
        EXPECT_EQ(FXErrorUtil::GetMessage(
                      FXErrorUtil::ErrorErrNo(FX_HERE, 5, "item <%s> failed with %d", filler.c_str(), 42)),
                  want);
        wzlog::ScopedCapture log(0);
        FCL_LOG(0, "item <%s> failed with %d", filler.c_str(), 42);
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->lines()[0].text, want);
    }
}

TEST(TextFormat, ANullFormatGivesAnEmptyText) {
    std::string formatted = "old";
    EXPECT_EQ(FXString::Format(formatted, nullptr), "");
    // The errno's own text stands in for a message that is empty.
    EXPECT_EQ(FXErrorUtil::GetMessage(FXErrorUtil::ErrorErrNo(FX_HERE, 2, nullptr)), "No such file or directory");
}

// The formatter that hands each conversion's text to a caller (the log spells what arguments bring) gives printf's
// own text when the caller keeps each as it is, whatever the conversions, flags, widths and lengths; only the
// conversions' texts are handed over, each once, padded as printf pads them.
std::string formatBoth(std::vector<std::string>* pieces, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string formatBoth(std::vector<std::string>* pieces, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const std::string plain = wztext::vformat(format, copy);
    va_end(copy);
    const std::string handed = wztext::vformatArguments(format, args, [pieces](std::string_view piece) {
        pieces->emplace_back(piece);
        return std::string(piece);
    });
    va_end(args);
    EXPECT_EQ(handed, plain) << format;
    return handed;
}

TEST(TextFormat, EachConversionIsHandedOverAndTheTextIsPrintfs) {
    std::vector<std::string> pieces;
    formatBoth(&pieces, "%d|%-5i|%+05d|%u|%lu|%llu|%zu|%jd|%td|%hd|%hhu", -3, 7, 42, 3000000000u, 1ul << 40, ~0ull,
               static_cast<size_t>(99), static_cast<intmax_t>(-1), static_cast<ptrdiff_t>(-2), static_cast<short>(-5),
               static_cast<unsigned char>(250));
    formatBoth(&pieces, "%o|%#x|%08X|%llx|%c|%5c|%lc", 8u, 255u, 0xbeefu, 0x123456789abcull, 'q', 'r',
               static_cast<wint_t>(L'z'));
    formatBoth(&pieces, "%f|%.2e|%10.3g|%a|%Lf|%G", 3.25, 12345.678, 0.000123, 1.5, 2.5L, 1e20);
    formatBoth(&pieces, "[%s]|[%10s]|[%-10s]|[%.3s]|[%*s]|[%-*.*s]|[%ls]", "abc", "right", "left", "cut here", 6,
               "star", 8, 2, "precision", L"wide");
    formatBoth(&pieces, "%p|%%|100%% of %d|no conversion at all", static_cast<void*>(&pieces), 5);
    errno = ENOENT;
    formatBoth(&pieces, "%s: %m", "errno's text");
    pieces.clear();
    const std::string text = formatBoth(&pieces, "a\tb [%s] c\n%-4d|", "name", 7);
    EXPECT_EQ(text, "a\tb [name] c\n7   |");
    EXPECT_EQ(pieces, (std::vector<std::string>{"name", "7   "})) << "only the conversions' texts, padded";
}

}  // namespace
