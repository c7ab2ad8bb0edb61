#pragma once
// The index beside each archive file: one text line per item, "<offset>\t<kind>\t<path>[\t<data bytes>]", with
// tab, line feed and backslash in a path written as \t, \n and \\. The data bytes are those of the item's data
// buffers (a file's data, holes left out, or a link's target; 0 for the further names of a hard-linked file, whose
// data comes once): what a restore of the item reads, announced so that its progress can be told.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace fclarchive {

struct IndexEntry {
    uint64_t offset = 0;
    std::string kind;
    std::string path;
    bool sized = false;  // the line gives the item's data bytes
    uint64_t dataBytes = 0;
};

std::string escapeIndexPath(const std::string& path);
// False for an escape other than \t, \n and \\, or a lone backslash at the end.
bool unescapeIndexPath(const std::string& text, std::string& path);
std::string formatIndexLine(uint64_t offset, const char* kind, const std::string& path);
std::string formatIndexLine(uint64_t offset, const char* kind, const std::string& path, uint64_t dataBytes);
// Parses one line without its line feed; false when it is not a well-formed entry (an item always has a path).
bool parseIndexLine(const std::string& line, IndexEntry& entry);

// Reads an index one entry at a time, so an index of any size takes constant memory.
class IndexReader {
public:
    // False when the file cannot be opened (errno tells why).
    bool open(const std::string& path);
    // False at the end; `malformed` is set when the end came from a line that does not parse or a failed read.
    bool next(IndexEntry& entry);
    bool malformed() const { return malformed_; }
    // Lines read so far: after a malformed end, the number of the line at fault.
    uint64_t lineNumber() const { return lineNumber_; }
    // The bytes read so far and their CRC-32: at the end, the index's own, which the media's record may name.
    uint64_t bytesRead() const { return bytes_; }
    uint32_t crc() const { return crc_; }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, fclose};
    std::unique_ptr<char, void (*)(void*)> line_{nullptr, free};  // getline's buffer
    size_t lineCapacity_ = 0;
    bool malformed_ = false;
    uint64_t lineNumber_ = 0;
    uint64_t bytes_ = 0;
    uint32_t crc_ = 0;
};

}  // namespace fclarchive
