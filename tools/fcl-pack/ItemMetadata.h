#pragma once
// The optional header of one item: its access and default ACLs (when they say more than the mode) and its
// extended attributes, in the optional-header format.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/archive/StreamRecords.h"

class ItemMetadata {
public:
    // Fills `builder` afresh for the item that `at` reaches when followed (the /proc/self/fd name of a descriptor
    // of the item itself, so that a link's own attributes are read and a path of any length does); `path` names it in
    // messages. Problems reading them are added to `warnings`; what could be read is kept.
    void collect(const std::string& at, const std::string& path, const struct stat& info,
                 fclarchive::OptHeaderBuilder& builder, std::vector<std::string>& warnings);

private:
    void addAcl(const std::string& at, const std::string& path, int type, uint32_t tag,
                fclarchive::OptHeaderBuilder& builder, std::vector<std::string>& warnings);
    void addXattrs(const std::string& at, const std::string& path, fclarchive::OptHeaderBuilder& builder,
                   std::vector<std::string>& warnings);

    std::vector<char> names_;
    std::vector<char> value_;
};
