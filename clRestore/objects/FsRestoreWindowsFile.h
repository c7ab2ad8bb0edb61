#pragma once
// The contents of a Windows client's device item restored into a regular file: its data is a Windows backup stream,
// parsed into the file's data and its stub data. Windows owners and permissions mean nothing here: the file gets
// owner 0, group 0 and a fixed mode. A Windows client's regular file is a plain FsRestoreFile.
//
// Exported interface: a host built against this header uses the names, argument and result types and order
// of what it declares, virtual operations by slot; they stay as they are (docs/architecture.md, "The exported
// interface").
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/WinStreamParser.h"

class FsRestoreWindowsFile : public FsRestoreFile {
public:
    // For a stub, the job's source stub type and the header's attribute word choose the stream of the stub data.
    FsRestoreWindowsFile(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory);
    ~FsRestoreWindowsFile() override {}
    int openObject() override;
    int writeData(void* buffer, int length) override;
    // A hole of the item is part of its backup stream: its zeros go through the parser like any other bytes.
    int makeHole(int length) override;
    int closeObject() override;

    WinStreamRestore _winStreamRestore;

private:
    // A skipped item, a hard link to a name already restored, a stub left as it is, or an item of a job that restores
    // no data: its data goes nowhere.
    bool dropsData() const { return _dontRestore != 0 || _hardLink != 0 || _dontRestoreStubWithGUID || _noData; }
    // Whether the main data must come whole to the header's size: not for a stub, whose size is that of the file it
    // stands for, nor for a container, whose extents bring the rest.
    bool expectsWholeMainData() const;
    int parseData(const char* data, unsigned int length);

    bool _noData = false;
};

// Whether `object` (null or not) takes its item's data apart as a Windows backup stream: then its main data, not the
// stream, is what the item's size holds. An extent's data is written as it comes.
bool readsBackupStream(FsRestoreObject* object);
