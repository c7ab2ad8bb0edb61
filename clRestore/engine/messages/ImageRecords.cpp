/*
 * Reads a file's attribute record at fixed offsets, with each field checked against the record's
 * length. It parses ext3 on-disk ACLs into entries, which mergeAcl writes into a restored item's
 * access ACL through libacl and interpret_acl renders as a setfacl modify list. copyPiece gives
 * each queued piece its own new[] buffers for name and attributes, which releasePiece frees, so
 * copies go back through releasePiece only.
 */
#include "clRestore/engine/messages/ImageRecords.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clRestore/engine/messages/ImageEntries.h"

namespace image {

bool AttributeRecord::linkTargetInline() const {
    // The flag is a 16-bit host-order value at offset 56; a record shorter than 58 bytes reads as
    // not inline.
    if (!holds(56, 2)) {
        return false;
    }
    uint16_t flag = 0;
    std::memcpy(&flag, bytes_ + 56, sizeof flag);
    return flag == 1;
}

bool AttributeRecord::label(std::string& out) const {
    // The label has no fixed end: it may run from offset 133 to the record's end.
    return text(133, length_, out);
}

uint32_t AttributeRecord::u32(size_t offset) const {
    uint32_t value = 0;
    // A field beyond the record reads as 0, indistinguishable from a stored zero; usable() is the
    // guard for that.
    if (holds(offset, sizeof value)) {
        std::memcpy(&value, bytes_ + offset, sizeof value);
    }
    return value;
}

uint64_t AttributeRecord::u64(size_t offset) const {
    uint64_t value = 0;
    if (holds(offset, sizeof value)) {
        std::memcpy(&value, bytes_ + offset, sizeof value);
    }
    return value;
}

bool AttributeRecord::text(size_t offset, size_t end, std::string& out) const {
    out.clear();
    // The search stops at the record's end: with a 100-byte record, linkTarget's range 72..133 is
    // searched only over 72..100.
    end = end < length_ ? end : length_;
    if (offset >= end) {
        return false;
    }
    // A text with no NUL inside its range fails instead of taking the remaining bytes.
    const void* nul = std::memchr(bytes_ + offset, '\0', end - offset);
    if (nul == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(bytes_ + offset),
               static_cast<const unsigned char*>(nul) - (bytes_ + offset));
    return true;
}

int readExt3Acl(const unsigned char* acl, int length, std::vector<AclEntry>& entries) {
    entries.clear();
    // Only the sign of the count is used, to reject impossible lengths; the loop counts the
    // entries itself.
    const int count = ext3_acl_count(length);
    if (count < 0 || acl == nullptr) {
        return -1;
    }
    // Skips the 4-byte header.
    size_t at = 4;
    const size_t end = static_cast<size_t>(length);
    while (at + 4 <= end) {
        AclEntry entry;
        std::memcpy(&entry.tag, acl + at, 2);
        std::memcpy(&entry.perm, acl + at + 2, 2);
        const bool known = entry.tag == 0x01 || entry.tag == 0x02 || entry.tag == 0x04 || entry.tag == 0x08 ||
                           entry.tag == 0x10 || entry.tag == 0x20;
        // An unknown tag has no known size: nothing after it can be placed, so the list is not used at all.
        if (!known || (entry.named() && at + 8 > end)) {
            entries.clear();
            return -1;
        }
        if (entry.named()) {
            std::memcpy(&entry.id, acl + at + 4, 4);
        }
        // Unnamed entries take 4 bytes, named ones 8 (tag, perm, id).
        at += entry.named() ? 8 : 4;
        entries.push_back(entry);
    }
    return static_cast<int>(entries.size());
}

namespace {

// Tag 0x20 and anything unlisted map to ACL_OTHER; readExt3Acl has already rejected unknown tags.
acl_tag_t tagOf(uint16_t tag) {
    switch (tag) {
        case 0x01:
            return ACL_USER_OBJ;
        case 0x02:
            return ACL_USER;
        case 0x04:
            return ACL_GROUP_OBJ;
        case 0x08:
            return ACL_GROUP;
        case 0x10:
            return ACL_MASK;
        default:
            return ACL_OTHER;
    }
}

// The entry of `acl` with this tag (and, for a named one, this id); null when there is none.
acl_entry_t findEntry(acl_t acl, acl_tag_t tag, uint32_t id) {
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t have = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &have) != 0 || have != tag) {
            continue;
        }
        if (tag != ACL_USER && tag != ACL_GROUP) {
            return entry;
        }
        void* qualifier = acl_get_qualifier(entry);
        const bool same = qualifier != nullptr && *static_cast<uint32_t*>(qualifier) == id;
        // The qualifier is a copy allocated per call, so it is freed on every iteration, matched
        // or not.
        acl_free(qualifier);
        if (same) {
            return entry;
        }
    }
    return nullptr;
}

// Returns 0 or errno; an existing entry's permissions are replaced, not combined.
int setEntry(acl_t* acl, const AclEntry& wanted) {
    const acl_tag_t tag = tagOf(wanted.tag);
    acl_entry_t entry = findEntry(*acl, tag, wanted.id);
    if (entry == nullptr) {
        if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) {
            return errno;
        }
        if ((tag == ACL_USER || tag == ACL_GROUP) && acl_set_qualifier(entry, &wanted.id) != 0) {
            return errno;
        }
    }
    acl_permset_t perms = nullptr;
    // Clearing first makes the result exactly the wanted bits: perm 6 gives read and write, and
    // bits other than 4, 2, 1 are ignored.
    if (acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) {
        return errno;
    }
    const struct {
        uint16_t bit;
        acl_perm_t perm;
    } kBits[] = {{4, ACL_READ}, {2, ACL_WRITE}, {1, ACL_EXECUTE}};
    for (const auto& bit : kBits) {
        if ((wanted.perm & bit.bit) != 0 && acl_add_perm(perms, bit.perm) != 0) {
            return errno;
        }
    }
    return acl_set_permset(entry, perms) == 0 ? 0 : errno;
}

}  // namespace

int mergeAcl(const HeldEntry& held, const std::vector<AclEntry>& entries) {
    // Symbolic links carry no ACL of their own, so they count as done.
    if (S_ISLNK(held.status().st_mode)) {
        return 0;
    }
    // The held entry's name in /proc: the ACL lands on the restored item and never on what a link at its name names.
    const std::string name = held.procName();
    acl_t acl = acl_get_file(name.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return errno;
    }
    int error = 0;
    bool maskGiven = false;
    // After the first failure the loop only keeps noting whether a mask was given; the failing
    // errno is what is returned.
    for (const AclEntry& entry : entries) {
        maskGiven = maskGiven || entry.tag == 0x10;
        if (error == 0) {
            error = setEntry(&acl, entry);
        }
    }
    // acl_equiv_mode returns 1 when the ACL holds more than the three base entries, which requires
    // a mask.
    if (error == 0 && !maskGiven && acl_equiv_mode(acl, nullptr) == 1 && acl_calc_mask(&acl) != 0) {
        error = errno;
    }
    if (error == 0 && acl_valid(acl) != 0) {
        error = EINVAL;
    }
    if (error == 0 && acl_set_file(name.c_str(), ACL_TYPE_ACCESS, acl) != 0) {
        error = errno;
    }
    acl_free(acl);
    return error;
}

FSRImgAfileOffsets* copyPiece(const FSRImgAfileOffsets& piece, const char* name) {
    // The pointer fields are replaced below, so the copy never shares the piece's buffers.
    auto* copy = new FSRImgAfileOffsets(piece);
    const size_t length = std::strlen(name);
    copy->name = new char[length + 1];
    std::memcpy(copy->name, name, length + 1);
    copy->attributes = nullptr;
    if (piece.attrLength != 0 && piece.attributes != nullptr) {
        copy->attributes = new unsigned char[piece.attrLength];
        std::memcpy(copy->attributes, piece.attributes, piece.attrLength);
    } else {
        // A null attribute record is always paired with a zero length.
        copy->attrLength = 0;
    }
    return copy;
}

void releasePiece(FSRImgAfileOffsets* piece) {
    if (piece != nullptr) {
        delete[] piece->name;
        delete[] piece->attributes;
        delete piece;
    }
}

}  // namespace image

// Up to four unnamed 4-byte entries come first, then 8-byte ones: length 36 leaves 32, (32-16)/8 =
// 2, plus 4 gives 6; length 12 gives 2.
int ext3_acl_count(int length) {
    if (length < 4) {
        return -1;
    }
    const int rest = length - 4;
    if (rest < 16) {
        return rest % 4 == 0 ? rest / 4 : -1;
    }
    return (rest - 16) % 8 == 0 ? (rest - 16) / 8 + 4 : -1;
}

int interpret_acl(char* acl, int length, std::string& command) {
    std::vector<image::AclEntry> entries;
    const int count = image::readExt3Acl(reinterpret_cast<const unsigned char*>(acl), length, entries);
    // The prefix is set even on failure, leaving just "setfacl -m " since no entries were read.
    command = "setfacl -m ";
    for (size_t i = 0; i < entries.size(); ++i) {
        const image::AclEntry& e = entries[i];
        static const struct {
            uint16_t tag;
            const char* text;
        } kPrefixes[] = {{0x01, "u::"}, {0x02, "u:"}, {0x04, "g::"}, {0x08, "g:"}, {0x10, "m::"}, {0x20, "o::"}};
        for (const auto& prefix : kPrefixes) {
            if (prefix.tag == e.tag) {
                command += prefix.text;
            }
        }
        if (e.named()) {
            // A named entry becomes e.g. "u:1000:6"; the id is printed as a signed int.
            command += std::to_string(static_cast<int>(e.id)) + ":";
        }
        command += std::to_string(e.perm);
        if (i + 1 < entries.size()) {
            command += ",";
        }
    }
    return count;
}
