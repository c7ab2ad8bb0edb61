/*
 * Cuts path text with two primitives: beforeLastSlash, on which parentOf and toParent build, and
 * withoutTrailingSlashes, on which trimTrailingSlashes, namesRoot and, after collapseSlashes,
 * oneSpelling build. The views returned point into the caller's text, so they live only as long as
 * it does.
 */
#include "clRestore/support/PathText.h"

#include <cstring>

namespace fclpath {

std::string_view beforeLastSlash(std::string_view path) {
    // memrchr rather than rfind, which goes a byte at a time: every item's open asks for its parent.
    const void* slash = path.empty() ? nullptr : memrchr(path.data(), '/', path.size());
    // The offset of the '/' found is the length of the prefix: "a/b" gives "a", and "/a" gives "",
    // which parentOf turns into "/".
    return slash == nullptr ? std::string_view() : path.substr(0, static_cast<const char*>(slash) - path.data());
}

std::string_view parentOf(std::string_view path) {
    const std::string_view before = beforeLastSlash(path);
    return before.empty() ? std::string_view("/") : before;
}

void toParent(std::string& path) {
    const size_t length = beforeLastSlash(path).size();
    if (length == 0) {
        path.assign(1, '/');
    } else {
        path.resize(length);
    }
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    const size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) {
        // The text holds no byte but '/', so the first one is kept: "///" gives "/", and "" stays
        // empty.
        return path.substr(0, path.empty() ? 0 : 1);
    }
    return path.substr(0, last + 1);
}

void trimTrailingSlashes(std::string& path) {
    path.resize(withoutTrailingSlashes(path).size());
}

void dropFinalSlash(std::string& path) {
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
}

std::string collapseSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // A '/' is appended only after a byte other than '/', so "a//b" gives "a/b".
        if (c != '/' || out.empty() || out.back() != '/') {
            out += c;
        }
    }
    return out;
}

std::string oneSpelling(std::string_view path) {
    std::string out = collapseSlashes(path);
    trimTrailingSlashes(out);
    return out;
}

bool namesRoot(std::string_view path, std::string_view root) {
    return !root.empty() && withoutTrailingSlashes(path) == withoutTrailingSlashes(root);
}

}  // namespace fclpath
