#pragma once
// Path text as the engine cuts it: the text before the last '/', the parent, trailing and repeated '/', and whether a
// name is the destination root itself. Text only: nothing here looks at the disk, resolves "." or "..", or copies
// what it can answer as a view into the path it was given.
#include <string>
#include <string_view>

namespace fclpath {

// Everything before the last '/' of `path`; "" when it has none or only a leading one.
std::string_view beforeLastSlash(std::string_view path);

// The directory a name is made in, as the objects make missing parents: everything before the last '/', "/" when that
// is nothing (no '/', or only a leading one). A name with a trailing '/' (a directory, as the factory names one) gives
// itself without that '/'; repeated '/' stay as they are.
std::string_view parentOf(std::string_view path);
// `path` made its parentOf in place.
void toParent(std::string& path);

// `path` without its trailing '/'; a text of nothing but '/' keeps one ("//" gives "/"), and "" stays "".
std::string_view withoutTrailingSlashes(std::string_view path);
// The same in place.
void trimTrailingSlashes(std::string& path);
// One '/' off the end of `path` when it ends in one, the root's too: "a//" gives "a/", and "/" gives "", which names
// nothing rather than the root.
void dropFinalSlash(std::string& path);

// Every run of '/' made one.
std::string collapseSlashes(std::string_view path);
// Runs of '/' made one and trailing '/' dropped ("/" stays): the one spelling under which a place is recorded and
// looked up.
std::string oneSpelling(std::string_view path);

// Whether `path` names `root` itself, both taken without their trailing '/'; never for an empty root.
bool namesRoot(std::string_view path, std::string_view root);

}  // namespace fclpath
