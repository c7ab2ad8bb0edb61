#pragma once
// Directories, and the variant for the restore of an index-cache database.
//
// Exported interface: a host built against this header uses the names, argument and result types and order
// of what it declares, virtual operations by slot; they stay as they are (docs/architecture.md, "The exported
// interface").
#include <string>

#include "clRestore/objects/FsRestoreUnixObject.h"

class FclRestore;

class FsRestoreDirectory : public FsRestoreUnixObject {
public:
    FsRestoreDirectory(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory)
        : FsRestoreUnixObject(header, factory) {}
    ~FsRestoreDirectory() override {}
    int openObject() override;
    int closeObject() override;
    // The job sets its folders' times at its end.
    static bool timesAtJobEnd(FclRestore* job);

private:
    // Hands the folder's times to the job's timestamp handler: true when the handler sets them and writes the
    // folder's result line.
    bool queueTimes(FclRestore& job);
};

class FsRestoreUnixCacheDirectory : public FsRestoreDirectory {
public:
    FsRestoreUnixCacheDirectory(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory)
        : FsRestoreDirectory(header, factory) {}
    ~FsRestoreUnixCacheDirectory() override {}
    int openObject() override;
    void resetFilePath(const std::string& name, CXFileHeader* header, int version) override;

    std::string _headerPath;
};
