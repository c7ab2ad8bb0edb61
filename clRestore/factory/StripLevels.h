#pragma once
// How a strip level makes an item's destination from its source path: the one join the factory's translation makes,
// and that a host naming the items of a job (those it got no result for) makes the same way.
#include <string>

// `dest` joined with `key` (a source path from its leading '/', a directory's with a trailing '/') less its first
// `level` names; a level beyond the key's depth keeps its last name, and a directory's level equal to its depth makes
// `dest` itself. Throws ClExceptError 0x17000039 when the walk finds no '/' at all.
std::string joinStripped(const std::string& dest, std::string key, int level, bool isDirectory);
