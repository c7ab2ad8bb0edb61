/*
 * Builds one item's optional header from its access ACL, a directory's default ACL and its
 * extended attributes, all read through a path that is followed, which is why the caller passes a
 * descriptor's /proc/self/fd name. collect clears the builder, then adds the ACLs before the
 * attributes. names_ and value_ are reused from item to item as read buffers. A read that fails
 * for any reason but lack of support adds a warning and keeps what was already gathered.
 */
#include "tools/fcl-pack/ItemMetadata.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files/RewrittenInPlace.h"

namespace {

// Errors saying the file system or kernel has no ACLs or attributes: these are passed over without
// a warning.
bool unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The ACLs travel as their own entries, not as the attributes that hold them; the mark a restore leaves on a file it
// did not finish rewriting is the restore's own, never part of a backup.
bool notPackedAsAttribute(const char* name) {
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strcmp(name, "system.posix_acl_default") == 0 ||
           std::strcmp(name, wzfiles::kRewriteMark) == 0;
}

}  // namespace

void ItemMetadata::collect(const std::string& at, const std::string& path, const struct stat& info,
                           fclarchive::OptHeaderBuilder& builder, std::vector<std::string>& warnings) {
    builder.clear();
    // A symbolic link gets no ACL entries; only its attributes are read.
    if (!S_ISLNK(info.st_mode)) {
        addAcl(at, path, ACL_TYPE_ACCESS, fclarchive::kOptTagAccessAcl, builder, warnings);
        // Only a directory is asked for a default ACL.
        if (S_ISDIR(info.st_mode)) {
            addAcl(at, path, ACL_TYPE_DEFAULT, fclarchive::kOptTagDefaultAcl, builder, warnings);
        }
    }
    addXattrs(at, path, builder, warnings);
}

void ItemMetadata::addAcl(const std::string& at, const std::string& path, int type, uint32_t tag,
                          fclarchive::OptHeaderBuilder& builder, std::vector<std::string>& warnings) {
    // acl_free releases the ACL on every return below.
    std::unique_ptr<void, int (*)(void*)> acl(acl_get_file(at.c_str(), static_cast<acl_type_t>(type)), acl_free);
    if (!acl) {
        if (!unsupported(errno)) {
            warnings.push_back("cannot read the ACL of " + path + ": " + strerror(errno));
        }
        return;
    }
    acl_t list = static_cast<acl_t>(acl.get());
    // An access ACL equal to the mode bits says nothing the header does not; an empty default ACL is none.
    if (type == ACL_TYPE_ACCESS && acl_equiv_mode(list, nullptr) == 0) {
        return;
    }
    if (type == ACL_TYPE_DEFAULT && acl_entries(list) <= 0) {
        return;
    }
    // Comma-separated, abbreviated text with numeric user and group ids in place of names.
    std::unique_ptr<char, int (*)(void*)> text(acl_to_any_text(list, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS),
                                               acl_free);
    if (!text) {
        warnings.push_back("cannot write out the ACL of " + path + ": " + strerror(errno));
        return;
    }
    builder.add(tag, text.get(), std::strlen(text.get()));
}

void ItemMetadata::addXattrs(const std::string& at, const std::string& path, fclarchive::OptHeaderBuilder& builder,
                             std::vector<std::string>& warnings) {
    ssize_t length;
    // The list can grow between asking its size and reading it: ask again then.
    for (;;) {
        // The first call only learns the list's size; zero names ends here with nothing added.
        length = listxattr(at.c_str(), nullptr, 0);
        if (length <= 0) {
            if (length < 0 && !unsupported(errno)) {
                warnings.push_back("cannot list the extended attributes of " + path + ": " + strerror(errno));
            }
            return;
        }
        names_.resize(static_cast<size_t>(length));
        length = listxattr(at.c_str(), names_.data(), names_.size());
        // ERANGE means the list outgrew the buffer since its size was asked, so the loop asks
        // again.
        if (length >= 0 || errno != ERANGE) {
            break;
        }
    }
    if (length < 0) {
        warnings.push_back("cannot list the extended attributes of " + path + ": " + strerror(errno));
        return;
    }
    // The list is NUL-separated names filling exactly length bytes.
    for (const char* name = names_.data(); name < names_.data() + length; name += std::strlen(name) + 1) {
        if (notPackedAsAttribute(name)) {
            continue;
        }
        ssize_t size;
        for (;;) {
            size = getxattr(at.c_str(), name, nullptr, 0);
            if (size < 0) {
                break;
            }
            // One byte more than asked: for a value of size 0 the buffer is still non-empty, so
            // the second call reads the value instead of asking its size again.
            value_.resize(static_cast<size_t>(size) + 1);
            size = getxattr(at.c_str(), name, value_.data(), value_.size());
            if (size >= 0 || errno != ERANGE) {
                break;
            }
        }
        if (size < 0) {
            // ENODATA means the attribute was removed after the listing; it is skipped without a
            // warning.
            if (errno != ENODATA) {
                warnings.push_back("cannot read extended attribute " + std::string(name) + " of " + path + ": " +
                                   strerror(errno));
            }
            continue;
        }
        // size is the value's true length, not counting the spare byte.
        builder.addXattr(name, value_.data(), static_cast<size_t>(size));
    }
}
