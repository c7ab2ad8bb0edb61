#pragma once
// Regular files, and the variant for the restore of an index-cache database, which remembers the path the index
// header gave and resets the directories created for that path.
//
// Exported interface: a host built against this header uses the names, argument and result types and order
// of what it declares, virtual operations by slot; they stay as they are (docs/architecture.md, "The exported
// interface").
#include <string>

#include "clRestore/objects/FsRestoreUnixObject.h"

class FsRestoreFile : public FsRestoreUnixObject {
public:
    FsRestoreFile(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory) : FsRestoreUnixObject(header, factory) {}
    ~FsRestoreFile() override {}
    int openObject() override;
    int closeObject() override;
};

class FsRestoreUnixCacheFile : public FsRestoreFile {
public:
    FsRestoreUnixCacheFile(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory)
        : FsRestoreFile(header, factory) {}
    ~FsRestoreUnixCacheFile() override {}
    int openObject() override;
    void resetFilePath(const std::string& name, CXFileHeader* header, int version) override;

    std::string _headerPath;
};
