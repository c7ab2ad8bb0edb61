/*
 * Answers the application library from the settings file: each call reads the [BackupSet] section
 * afresh through a new WZPlatformInfo, so nothing is cached between calls, and each returned
 * object is newly made and owned by its shared_ptr.
 */
#include "platform/apps/ApplicationId.h"

#include "platform/apps/ApplicationTypes.h"
#include "platform/settings/WZPlatformInfo.h"

namespace {

// The getBoolean result is not checked; value starts false so that a key it does not fill yields
// false.
bool settingFlag(const char* section, const char* key) {
    bool value = false;
    WZPlatformInfo().getBoolean(section, key, &value);
    return value;
}

}  // namespace

int WZBackupSet::hasSingleInstanceSilo(bool& silo) {
    silo = settingFlag("BackupSet", "singleInstanceSilo");
    return 0;
}

ApplicationId::ApplicationId(unsigned long /*zendrelNumber*/, unsigned long /*appNumber*/) {}

boost::shared_ptr<WZBackupSet> ApplicationId::getBackupSet() {
    unsigned long appType = 0;
    // Without an appType key there is no backup set: the empty pointer says so, and getAppType
    // then answers 0.
    if (!WZPlatformInfo().getNumber("BackupSet", "appType", &appType)) {
        return boost::shared_ptr<WZBackupSet>();
    }
    return boost::shared_ptr<WZBackupSet>(new WZBackupSet(appType));
}

boost::shared_ptr<WZClient> ApplicationId::getClient() {
    return boost::shared_ptr<WZClient>(new WZClient());
}

unsigned long ApplicationId::getAppType() {
    boost::shared_ptr<WZBackupSet> set = getBackupSet();
    return set ? set->getAppType() : 0;
}

bool IsUnixFsBackupSetType(unsigned long appType) {
    return isUnixFileSystemAppType(appType);
}
