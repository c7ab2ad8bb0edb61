// The restore object each file header gets: its class by file type, options and job settings (the raw-device rules
// included), the hole switches it leaves, the item's special data handler, and the headers that get no object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "clRestore/objects/FsRestoreDirectory.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/FsRestoreSpecial.h"
#include "clRestore/objects/FsRestoreSymlink.h"
#include "clRestore/objects/FsRestoreWindowsFile.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/apps/OracleRestoreHandler.h"
#include "platform/events/Journal.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/factory/JobFactoryFixture.h"

namespace {

// The concrete classes an expected row can name. `classOf` turns each into a type_info for
// comparison.
enum class Made { kSpecial, kSymlink, kFile, kDirectory, kCacheDirectory, kWindowsFile };

const std::type_info& classOf(Made made) {
    switch (made) {
        case Made::kSpecial:
            return typeid(FsRestoreSpecial);
        case Made::kSymlink:
            return typeid(FsRestoreSymlink);
        case Made::kFile:
            return typeid(FsRestoreFile);
        case Made::kDirectory:
            return typeid(FsRestoreDirectory);
        case Made::kCacheDirectory:
            return typeid(FsRestoreUnixCacheDirectory);
        case Made::kWindowsFile:
            return typeid(FsRestoreWindowsFile);
    }
    // Reached only for a value outside the enumerators.
    return typeid(void);
}

// Restoring out of place to a destination that is itself a file is the setting all device rows
// that leave their place use.
const unsigned long kOutOfPlaceFile = FSR_OPT_OUT_OF_PLACE | FSR_OPT_DEST_IS_FILE;
const int kWindowsPlatform = 2;
// Rows with this value build the factory without a job, so none of the job fields below are set.
const int kNoJob = -1;  // restoreDataInRawDev of a row without a job

struct TypeCase {
    const char* name;
    unsigned int mode;
    unsigned long options;
    int rawDevData;  // the job's restoreDataInRawDev, or kNoJob
    int rawDevAsRegularFile;
    bool cacheDb;
    // A platform of 2 marks a Windows source. 25 and 12 are the other source platforms in the
    // table.
    int platform;
    Made made;
    unsigned long error;  // 0: an object of class `made`
};

// Lets gtest print a row by its name instead of as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

// Device rows that restore out of place name the destination itself as the item, a path with no device on the way.
const TypeCase kTypeCases[] = {
    {"Fifo", S_IFIFO | 0644, 0, 0, 0, false, 25, Made::kSpecial, 0},
    {"Socket", S_IFSOCK | 0755, 0, 0, 0, false, 25, Made::kSpecial, 0},
    {"Symlink", S_IFLNK | 0777, 0, 0, 0, false, 25, Made::kSymlink, 0},
    {"RegularFile", S_IFREG | 0600, 0, 0, 0, false, 25, Made::kFile, 0},
    {"RegularFileOfWindowsSource", S_IFREG | 0600, 0, 0, 0, false, kWindowsPlatform, Made::kFile, 0},
    {"RegularFileOfWindowsSourceOutOfPlace", S_IFREG | 0600, kOutOfPlaceFile, 1, 1, false, kWindowsPlatform,
     Made::kFile, 0},
    {"RegularFileOfNovellSource", S_IFREG | 0600, 0, 0, 0, false, 12, Made::kFile, 0},
    {"Directory", S_IFDIR | 0755, 0, 0, 0, false, 25, Made::kDirectory, 0},
    {"DirectoryOfIndexCacheRestore", S_IFDIR | 0755, 0, 0, 0, true, 25, Made::kCacheDirectory, 0},
    {"DirectoryWithoutJob", S_IFDIR | 0755, 0, kNoJob, 0, false, 25, Made::kDirectory, 0},
    {"CharDeviceInPlace", S_IFCHR | 0600, 0, 1, 0, false, 25, Made::kSpecial, 0},
    {"BlockDeviceInPlace", S_IFBLK | 0600, 0, 1, 0, false, 25, Made::kSpecial, 0},
    {"BlockDeviceOutOfPlaceNotIntoDevices", S_IFBLK | 0600, kOutOfPlaceFile, 0, 0, false, 25, Made::kSpecial, 0},
    {"BlockDeviceOutOfPlaceWithoutJob", S_IFBLK | 0600, kOutOfPlaceFile, kNoJob, 0, false, 25, Made::kSpecial, 0},
    {"DeviceIntoMissingRawDevice", S_IFBLK | 0600, kOutOfPlaceFile, 1, 0, false, 25, Made::kSpecial,
     fclitem::kRawDeviceNotRestorable},
    {"DeviceIntoRawDeviceOfUnknownKind", S_IFCHR | 0600, kOutOfPlaceFile, 2, 0, false, 25, Made::kSpecial,
     fclitem::kRawDeviceNotRestorable},
    {"DeviceContentsIntoRegularFile", S_IFCHR | 0600, kOutOfPlaceFile, 1, 1, false, 25, Made::kFile, 0},
    {"DeviceContentsOfWindowsSourceIntoRegularFile", S_IFCHR | 0600, kOutOfPlaceFile, 1, 1, false, kWindowsPlatform,
     Made::kWindowsFile, 0},
    {"DeviceContentsIntoRegularFileWithoutWalk", S_IFBLK | 0600, kOutOfPlaceFile, 2, 1, false, 25, Made::kFile, 0},
    {"TypeZero", 0644, 0, 0, 0, false, 25, Made::kFile, fclitem::kInvalidFileType},
    {"TypeZeroWithoutJob", 0644, 0, kNoJob, 0, false, 25, Made::kFile, fclitem::kInvalidFileType},
    {"UnknownType", 0xE000 | 0644, 0, 0, 0, false, 25, Made::kFile, fclitem::kInvalidFileType},
    {"Type3000", 0x3000, 0, 0, 0, false, 25, Made::kFile, fclitem::kInvalidFileType},
};

class ObjectByType : public fcltest::JobFactoryFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ObjectByType, FollowsTheTable) {
    const TypeCase& c = GetParam();
    const bool withJob = c.rawDevData != kNoJob;
    if (withJob) {
        // The raw-device fields and the cache-database flag matter only when a job is present.
        job_.restoreDataInRawDev = c.rawDevData;
        job_._rawDevAsRegularFile = c.rawDevAsRegularFile;
        companion()._cacheDbRestore = c.cacheDb;
    }
    // The destination lies under a plain scratch directory, so no raw device is found on the way
    // there.
    const std::string dest = scratch_ / "plain/item";
    auto factory = make(c.options, dest, withJob);
    CXFileHeader h = header("/src/dir/item", c.mode, c.platform);
    wzlog::ScopedCapture capture;
    std::unique_ptr<FsRestoreObject> object;
    try {
        // Version 7 is passed in, and `getVersion` must report it back.
        object.reset(factory->createRestoreObject(&h, 7));
        // Reaching this line in a row that expects an error fails the test.
        EXPECT_EQ(c.error, 0u) << "no error where " << std::hex << c.error << " was due";
    } catch (const ClExceptError& error) {
        EXPECT_EQ(static_cast<unsigned long>(error.getErrCode()), c.error);
        // `reset` never ran, because `createRestoreObject` threw before returning.
        EXPECT_EQ(object, nullptr);
        if (c.error == fclitem::kInvalidFileType) {
            EXPECT_TRUE(
                capture->contains("Invalid mode [" + std::to_string(c.mode & 0xF000) + "] for file [/src/dir/item]"));
        }
        if (c.error == fclitem::kRawDeviceNotRestorable) {
            EXPECT_TRUE(
                capture->contains("INFO: Destination Raw Device does not exist. [" + scratch_.path() + "/plain]"));
        }
        return;
    }
    ASSERT_NE(object, nullptr);
    // `typeid` of the dereferenced object yields its dynamic class, not `FsRestoreObject`.
    EXPECT_EQ(typeid(*object), classOf(c.made)) << typeid(*object).name();
    EXPECT_EQ(factory->getVersion(), 7u);
    EXPECT_FALSE(factory->getOpenSpecialFileFlag());
    // A job's version other than 0 is kept as a ",7" suffix; a single-file destination names the item as it is.
    const std::string inPlace = withJob ? "/src/dir/item,7" : "/src/dir/item";
    // A destination-is-file option makes the item's path the destination itself. Otherwise it is
    // the source path, with ",7" added when a job is present.
    EXPECT_EQ(object->getTranslatedPathname(), (c.options & FSR_OPT_DEST_IS_FILE) != 0 ? dest : inPlace);
    EXPECT_EQ(job_._rawDevFound, 0) << "no walk found a device";
}

// The row names become the test names.
INSTANTIATE_TEST_SUITE_P(Table, ObjectByType, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

class CreateObject : public fcltest::JobFactoryFixture {
protected:
    // Resets the handler stub so later tests see no actual name and a finalize result of 0.
    ~CreateObject() override {
        wzapps::setOracleActualFileName("");
        wzapps::setOracleFinalizeDataResult(0);
    }

    std::unique_ptr<FsRestoreObject> create(FsRestoreUnixObjectsFactory& factory, CXFileHeader& h) {
        // Version 0 is used, so no version suffix is added to names.
        return std::unique_ptr<FsRestoreObject>(factory.createRestoreObject(&h, 0));
    }
};

// The switches are class-wide: a regular file of a job with a threshold turns holes on for later items, a device
// item turns them off; a job without a threshold leaves them alone.
TEST_F(CreateObject, HoleSwitchesFollowTheJobThresholdAndDevices) {
    auto factory = make(0, "");
    CXFileHeader file = header("/d/f", S_IFREG | 0644);
    CXFileHeader device = header("/d/dev", S_IFBLK | 0600);

    // A threshold of -1 leaves holes off and the minimum hole size at its default.
    job_._holeThreshold = -1;
    create(*factory, file);
    EXPECT_EQ(FsRestoreUnixObject::_createHoles, 0);
    EXPECT_EQ(FsRestoreUnixObject::_minHoleSize, FsRestoreUnixObject::kDefaultMinHoleSize);

    // A threshold of 8192 switches holes on and becomes the minimum hole size.
    job_._holeThreshold = 8192;
    create(*factory, file);
    EXPECT_EQ(FsRestoreUnixObject::_createHoles, 1);
    EXPECT_EQ(FsRestoreUnixObject::_minHoleSize, 8192);

    job_._holeThreshold = -1;
    create(*factory, file);
    EXPECT_EQ(FsRestoreUnixObject::_createHoles, 1) << "stays set for later items";
    // The switches are static, so the -1 threshold above did not reset them. Only the device item
    // switches them off.
    create(*factory, device);
    EXPECT_EQ(FsRestoreUnixObject::_createHoles, 0) << "a device item turns holes off";
}

TEST_F(CreateObject, OracleItemGetsAHandlerAndItsActualName) {
    auto factory = make(0, "");
    wzapps::setOracleActualFileName("/ora/data/actual.dbf");
    CXFileHeader oracle = header("/ora/data/backup.dbf", S_IFREG | 0640);
    // `CXHDR_F_ORACLE` is the flag that makes the factory build a data handler for this item.
    oracle.flags = CXHDR_F_ORACLE;
    wzlog::ScopedCapture capture;
    auto object = create(*factory, oracle);
    ASSERT_NE(object, nullptr);
    // The header's name is rewritten in place with the actual name. `nameLength` counts the
    // terminator, so it is 21.
    EXPECT_STREQ(oracle.name, "/ora/data/actual.dbf");
    EXPECT_EQ(oracle.nameLength, strlen("/ora/data/actual.dbf") + 1);
    EXPECT_EQ(object->getTranslatedPathname(), "/ora/data/actual.dbf");
    EXPECT_TRUE(capture->contains("Creating OracleRestoreHandler object"));
    EXPECT_TRUE(capture->contains("Actual Filename is /ora/data/actual.dbf"));

    int fd = -1;
    void* buffer = nullptr;
    long long length = 100;
    // Each call goes through the handler, and the stub journals it in order. A length of 100 is
    // recorded as "data 100".
    factory->writeToDataHandler(fd, &buffer, length);
    EXPECT_FALSE(factory->finalizeFile(false));
    EXPECT_TRUE(factory->finalizeFile(true));
    wzapps::setOracleFinalizeDataResult(-5);
    // The handler's -5 from `finalizeData` is returned unchanged and logged.
    EXPECT_EQ(factory->finalizeData(fd, &buffer, length), -5);
    EXPECT_TRUE(capture->contains("finalizeData failed, error=-5"));
    const std::vector<std::string> calls = wzplatform::journalLines("oracle");
    const std::vector<std::string> expected = {"handler made",    "header /ora/data/backup.dbf",
                                               "data 100",        "finalize file 0",
                                               "finalize file 1", "finalize data -5"};
    EXPECT_EQ(calls, expected);

    // The next header without the flag has no handler: the data path passes through.
    CXFileHeader plain = header("/ora/data/notes.txt", S_IFREG | 0640);
    // A header without the flag releases the previous handler. After that, the data calls return
    // their neutral results.
    create(*factory, plain);
    EXPECT_TRUE(capture->contains("Not Creating OracleRestoreHandler object"));
    EXPECT_EQ(wzplatform::journalLines("oracle").back(), "handler released");
    EXPECT_EQ(factory->finalizeData(fd, &buffer, length), 0);
    EXPECT_FALSE(factory->finalizeFile(false));
    EXPECT_EQ(factory->writeToDataHandler(fd, &buffer, length), 0);
    EXPECT_FALSE(factory->isSpecialHandlingRequired());
}

// A name cut to the header's size would name another file.
TEST_F(CreateObject, ActualNameThatDoesNotFitFailsTheItem) {
    auto factory = make(0, "");
    // "/" plus CXHDR_NAME_SIZE - 1 characters is CXHDR_NAME_SIZE characters, which leaves no room
    // for the terminator. The item fails, and the header keeps its old name.
    wzapps::setOracleActualFileName("/" + std::string(CXHDR_NAME_SIZE - 1, 'n'));
    CXFileHeader oracle = header("/ora/f.dbf", S_IFREG | 0640);
    oracle.flags = CXHDR_F_ORACLE;
    try {
        create(*factory, oracle);
        ADD_FAILURE() << "an actual name of 1028 characters was taken";
    } catch (const ClExceptError& error) {
        EXPECT_EQ(static_cast<unsigned long>(error.getErrCode()), fclitem::kPathTooLong);
    }
    EXPECT_STREQ(oracle.name, "/ora/f.dbf");

    // One character shorter, the name and its terminator fill the header exactly.
    wzapps::setOracleActualFileName("/" + std::string(CXHDR_NAME_SIZE - 2, 'n'));
    auto object = create(*factory, oracle);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(strlen(oracle.name), CXHDR_NAME_SIZE - 1);
}

// An item without a destination name fails instead of being created relative to the working directory.
TEST_F(CreateObject, ItemWithoutNameFails) {
    // Out of place to a single-file destination with an empty destination leaves the item with no
    // name.
    auto factory = make(kOutOfPlaceFile, "");
    CXFileHeader h = header("/src/f", S_IFREG | 0644);
    try {
        create(*factory, h);
        ADD_FAILURE() << "an item without a name got an object";
    } catch (const ClExceptError& error) {
        EXPECT_EQ(static_cast<unsigned long>(error.getErrCode()), fclitem::kNameRefused);
    }
}

TEST_F(CreateObject, ErrorCodeOfThePreviousItemIsCleared) {
    auto factory = make(0, "");
    // An error code left over from the previous item must be reset to 0 when the next object is
    // created.
    factory->setErrCode(fclitem::kWriteFailed);
    CXFileHeader h = header("/src/f", S_IFREG | 0644);
    create(*factory, h);
    EXPECT_EQ(factory->getErrCode(), 0u);
}

TEST_F(CreateObject, SearchIndexItemThatCannotBeResolvedGetsNoObject) {
    // With the search-index restore flag on, this header cannot be resolved. No object is made,
    // and the failure is logged.
    companion()._solrDBRestore = true;
    auto factory = make(0, "");
    CXFileHeader h = header("/index/core/segments_1", S_IFREG | 0644);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(create(*factory, h), nullptr);
    EXPECT_TRUE(capture->contains(" processSolrDBFileHeader Failed. Error : "));
}

}  // namespace
