#pragma once
// The application types of the job's init data that the engine treats apart from the rest, each named once. The sets
// of types that are treated alike are clRestore/engine/AppTypes.h and isUnixFileSystemAppType.

namespace fclapps {

// Sybase: device names come with '~' for '/'.
constexpr unsigned long kSybaseAppType = 5;
// Sends no restore end to the restore head, and does everything else.
constexpr unsigned long kNoRestoreHeadEndAppType = 11;
// Items whose names hold the application's marker are not restored.
constexpr unsigned long kMarkerAppType = 0x16;
// A client's file system, as the client directory knows it.
constexpr unsigned long kFileSystemAppType = 33;
// A Unix file-system type that Greenplum jobs share: a database type for them only.
constexpr unsigned long kGreenplumSharedAppType = 0x40;
// The type whose progress interval the inner job of an image-level restore takes as its own.
constexpr unsigned long kImageExtentIntervalAppType = 0x4b;
constexpr unsigned long kMySqlAppType = 0x68;
// Virtual-server restores, and the file-based restores of their items.
constexpr unsigned long kVirtualServerAppType = 0x6a;
constexpr unsigned long kPostgresAppType = 0x7d;
// Documentum: restored in place, an item's name loses its cabinet and docbase; its names take no version suffix.
constexpr unsigned long kDocumentumAppType = 0x80;
// Cloud applications (Salesforce among them), also a destination's type.
constexpr unsigned long kCloudAppsAppType = 0x86;
// The inner job that an image-level restore runs to restore its extents.
constexpr unsigned long kImageExtentJobAppType = 0x404;

}  // namespace fclapps
