/*
 * A growable char string that keeps its own length and a CAutoMemory buffer, with a NUL written
 * after the text by each non-empty append. Every constructor and the copy assignment fill it
 * through Append, which grows the buffer to at least double its capacity when the text no longer
 * fits.
 */
#include "platform/support/CQiString.h"

#include <cstdio>
#include <limits>
#include <new>
#include <utility>

CQiString::CQiString() : m_length(0) {}

CQiString::CQiString(const char* text) : m_length(0) {
    *this += text;
}

CQiString::CQiString(int value) : m_length(0) {
    char digits[16];
    // Sixteen bytes hold any 32-bit int, for example "-2147483648" is 11 characters plus the NUL.
    const int n = snprintf(digits, sizeof digits, "%d", value);
    if (n > 0) {
        Append(digits, static_cast<unsigned long>(n));
    }
}

CQiString::CQiString(const CQiString& other) : m_length(0) {
    Append(other.m_buffer.Ptr_const(), other.m_length);
}

CQiString::~CQiString() = default;

CQiString& CQiString::operator=(const CQiString& other) {
    if (this != &other) {
        // The length and size are reset but the buffer is kept, so Append reuses its capacity. The
        // '\0' keeps Ptr a valid empty string when `other` is empty, since Append then returns
        // without writing.
        m_length = 0;
        if (m_buffer.Capacity() != 0) {
            m_buffer.Ptr()[0] = '\0';
        }
        m_buffer.SetSize(0);
        Append(other.m_buffer.Ptr_const(), other.m_length);
    }
    return *this;
}

CQiString& CQiString::Append(const char* text, unsigned long count) {
    if (text == nullptr || count == 0) {
        return *this;
    }
    // No text is that long: a count that would wrap the size around is a caller's fault, refused as memory is.
    if (count >= std::numeric_limits<unsigned long>::max() - m_length) {
        throw std::bad_alloc();
    }
    // The count includes the terminator: with m_length 5, count 3 and capacity 8, needed is 9, and
    // the capacity doubles to 16.
    unsigned long needed = m_length + count + 1;
    if (needed > m_buffer.Capacity()) {
        unsigned long capacity = m_buffer.Capacity() * 2;
        if (capacity < needed) {
            capacity = needed;
        }
        // Fill the new buffer before the old one goes: `text` may point into it.
        CAutoMemory<char> grown(capacity);
        if (m_length != 0) {
            memcpy(grown.Ptr(), m_buffer.Ptr(), m_length);
        }
        memcpy(grown.Ptr() + m_length, text, count);
        m_buffer = std::move(grown);
    } else {
        // memmove, not memcpy, because `text` may lie inside this same buffer, as when a string
        // appends part of itself.
        memmove(m_buffer.Ptr() + m_length, text, count);
    }
    m_length += count;
    m_buffer.Ptr()[m_length] = '\0';
    m_buffer.SetSize(m_length + 1);
    return *this;
}

int CQiString::Safe_strcmp(const char* a, const char* b) {
    // A null pointer compares as the empty string, so null and "" are equal.
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}
