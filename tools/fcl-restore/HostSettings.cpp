#include "tools/fcl-restore/HostSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/IniDocument.h"
#include "platform/settings/SettingValues.h"
#include "platform/settings/SettingsFile.h"
#include "platform/tasks/JobOption.h"
#include "tools/fcl-restore/ResultsKeeper.h"
#include "tools/fcl-restore/ResultsPlace.h"

namespace fclhost {
namespace {

// A settings value loses its outer blanks and ends at the line's end.
bool fitsOneValue(const std::string& value) {
    return value.find_first_of("\r\n") == std::string::npos && value.front() != ' ' && value.front() != '\t' &&
           value.back() != ' ' && value.back() != '\t';
}

// kYesNo: read as a truth value (1 y yes true on, 0 n no false off); kYesOrNo: read by its first letter, y or Y
// yes and anything else no, so a value that begins with neither y nor n ("maybe", "true", "1") is misread as a no.
enum class ValueForm { kNumber, kYesNo, kYesOrNo, kText };

struct KnownKey {
    const char* section;
    const char* key;
    ValueForm form;
};

// What the job reads of a kYesOrNo key it does not find: a value not of the form is replaced by it, so that it is
// passed over as the warning says, not read as a no.
const char kAbsentYesOrNo[] = "n";

// Every key the host and the engine read in the sections the README names, and the form each is read in: a key
// spelt otherwise, or a number that does not read as one, would be passed over as if absent.
const KnownKey kKnownKeys[] = {
    {"FclRestore", "nLogLevel", ValueForm::kText},  // checked, with its range, before the job
    {"FclRestore", "nKeepJobResults", ValueForm::kNumber},
    {"FileSystemAgent", "", ValueForm::kNumber},  // the synchronised restore's lock time-out
    {"FileSystemAgent", "bDisableACLPassthrough", ValueForm::kNumber},
    {"FileSystemAgent", "bEnableLustreCopyTool", ValueForm::kNumber},
    {"FileSystemAgent", "ignoreChownErrors", ValueForm::kNumber},
    {"FileSystemAgent", "isRestoreAsSparseFile", ValueForm::kYesOrNo},
    {"FileSystemAgent", "nCreateRawDeviceOnRestore", ValueForm::kNumber},
    {"FileSystemAgent", "nDisableCrossPlatformStubRestoreCheck", ValueForm::kNumber},
    {"FileSystemAgent", "nIbrixEnabled", ValueForm::kNumber},
    {"FileSystemAgent", "nPreserveFolderTimestamp", ValueForm::kNumber},
    {"FileSystemAgent", "nPreserveOwnership", ValueForm::kNumber},
    {"FileSystemAgent", "nRemoveBeforeOpen", ValueForm::kNumber},
    {"FileSystemAgent", "nReplicateHadoopExtentsAfterConcat", ValueForm::kYesNo},
    {"FileSystemAgent", "nRestoreOnlyUserData", ValueForm::kNumber},
    {"FileSystemAgent", "nRestoreSockets", ValueForm::kNumber},
    {"FileSystemAgent", "nSeekMarkerBatchSize", ValueForm::kNumber},
    {"FileSystemAgent", "preventStickyBeforeWrite", ValueForm::kYesOrNo},
    {"FileSystemAgent", "RestoreUserGroupForSync", ValueForm::kNumber},
    {"FileSystemAgent", "sSyncRestoreInProgress", ValueForm::kText},
};

const char kJobOptionsSection[] = "JobOptions";
const char kJobOptionsKey[] = "xml";
// How much of a refused value its reason quotes.
const size_t kValueShown = 200;

bool isKnownSection(std::string_view section) {
    return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                       [section](const KnownKey& known) { return section == known.section; });
}

const KnownKey* knownKey(std::string_view section, std::string_view key) {
    const auto found = std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys), [&](const KnownKey& known) {
        return section == known.section && key == known.key;
    });
    return found == std::end(kKnownKeys) ? nullptr : found;
}

// As the job reads it: by its first letter.
bool isYesOrNo(std::string_view value) {
    return !value.empty() && std::strchr("yYnN", value.front()) != nullptr;
}

bool readsAs(ValueForm form, std::string_view value) {
    unsigned long number = 0;
    bool yes = false;
    return form == ValueForm::kText || (form == ValueForm::kNumber && wzsettings::parseUnsigned(value, &number)) ||
           (form == ValueForm::kYesNo && wzsettings::parseBoolean(value, &yes)) ||
           (form == ValueForm::kYesOrNo && isYesOrNo(value));
}

// A key whose value is not of its form: the job goes on without it.
struct PassedOver {
    std::string section;
    const KnownKey* key;
};

// The warnings of settingsWarnings, and the keys whose values are passed over. `refused`, when given, takes why the job
// cannot take a value at all: its job options, when they do not parse.
std::vector<std::string> scanSettings(const std::string& fileName, std::string_view text,
                                      std::vector<PassedOver>* passedOver, std::string* refused = nullptr) {
    // Lines are taken as the settings reader takes them.
    static const std::string_view kByteOrderMark("\xEF\xBB\xBF");
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<std::string> warnings;
    std::string section;
    bool inSection = true;
    uint64_t number = 0;
    std::string_view line;
    while (wzsettings::nextLine(text, &line)) {
        ++number;
        line = wzsettings::trimBlanks(line);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line.find('\0') != std::string_view::npos) {
            continue;
        }
        if (line[0] == '[') {
            inSection = line.size() >= 2 && line.back() == ']';
            section = inSection ? std::string(wzsettings::trimBlanks(line.substr(1, line.size() - 2))) : "";
            continue;
        }
        std::string_view key;
        std::string_view value;
        if (!inSection || !wzsettings::splitKeyValue(line, &key, &value)) {
            continue;
        }
        const std::string where = fileName + ":" + std::to_string(number) + ": [" + section + "] " + std::string(key);
        // The job reads the last value of a key: each one given is checked, so none is left for it to fail on.
        if (refused != nullptr && refused->empty() && section == kJobOptionsSection && key == kJobOptionsKey &&
            TMMsg::JobOption().unserialize(std::string(value)) != 0) {
            *refused = where + ": \"" + std::string(value.substr(0, kValueShown)) +
                       (value.size() > kValueShown ? "..." : "") + "\" is not a well-formed <" +
                       TMMsg::JobOption::kRootName + "> document";
        }
        if (!isKnownSection(section)) {
            continue;
        }
        const KnownKey* known = knownKey(section, key);
        if (known == nullptr) {
            warnings.push_back(where + ": no such key in this section, ignored");
        } else if (!readsAs(known->form, value)) {
            warnings.push_back(where + ": \"" + std::string(value) + "\" is not " +
                               (known->form == ValueForm::kNumber  ? "a number"
                                : known->form == ValueForm::kYesNo ? "a yes or no"
                                                                   : "a yes or no (one that begins with y or n)") +
                               ", so the key is ignored");
            passedOver->push_back({section, known});
        }
    }
    return warnings;
}

// The user's settings file, whole: a regular file (looked at before it is opened, and opened without waiting, so a
// FIFO or a device never holds the host) that only its owner, the host's user or root, may change, in directories
// no other user may change entries of. False with a reason.
bool readUserSettings(const std::string& path, std::string* text, std::string* why) {
    const std::string cannot = "cannot use the settings file " + path + ": ";
    struct stat named;
    struct stat st;
    if (lstat(path.c_str(), &named) != 0 || stat(path.c_str(), &st) != 0) {
        *why = "cannot read the settings file " + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > wzplatform::kMaxSettingsFileBytes) {
        *why = cannot + "not a regular file of at most " + std::to_string(wzplatform::kMaxSettingsFileBytes) + " bytes";
        return false;
    }
    const std::string open = fileOpenToOthers(path, named, st);
    if (!open.empty()) {
        *why = cannot + "it is open to other users: " + open +
               "; the settings decide what the job does as root, so they must be a file only you (or root) may "
               "change";
        return false;
    }
    wzfiles::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
        *why = "cannot read the settings file " + path + ": " + strerror(errno);
        return false;
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        static_cast<uint64_t>(opened.st_size) > wzplatform::kMaxSettingsFileBytes) {
        *why = cannot + "it changed while it was looked at";
        return false;
    }
    text->assign(static_cast<size_t>(opened.st_size), '\0');
    size_t have = 0;
    for (;;) {
        if (have == text->size()) {
            text->resize(have + 4096);
        }
        const ssize_t n = read(fd.get(), &(*text)[have], text->size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || have + static_cast<size_t>(n) > wzplatform::kMaxSettingsFileBytes) {
            *why = n < 0 ? "cannot read the settings file " + path + ": " + strerror(errno)
                         : cannot + "it grew past " + std::to_string(wzplatform::kMaxSettingsFileBytes) + " bytes";
            return false;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<size_t>(n);
    }
    text->resize(have);
    return true;
}

}  // namespace

std::vector<std::string> settingsWarnings(const std::string& fileName, std::string_view text) {
    std::vector<PassedOver> passedOver;
    return scanSettings(fileName, text, &passedOver);
}

bool composeSettings(const SettingsChoice& choice, std::string* text, std::string* why,
                     std::vector<std::string>* warnings) {
    std::string user;
    std::vector<PassedOver> passedOver;
    if (!choice.userFile.empty()) {
        if (!readUserSettings(choice.userFile, &user, why)) {
            return false;
        }
        if (!user.empty() && user.back() != '\n') {
            user += '\n';
        }
        std::string refused;
        for (std::string& warning : scanSettings(choice.userFile, user, &passedOver, &refused)) {
            if (warnings != nullptr) {
                warnings->push_back(std::move(warning));
            }
        }
        if (!refused.empty()) {
            *why = refused;
            return false;
        }
    }
    // The user's keys come first (keys before its first section stay in no section); a default follows only where
    // the file does not name its key, and a key read once answers with its last value.
    const wzsettings::IniDocument named = wzsettings::IniDocument::parse(user);
    std::ostringstream out;
    out << user << "; The defaults of fcl-restore the settings above do not name.\n";
    std::string section;
    // A key whose value is passed over counts as not named: the default follows it, and, for a key read by its first
    // letter, what its absence means.
    auto passedOverKey = [&](const std::string& inSection, const std::string& key) {
        return std::any_of(passedOver.begin(), passedOver.end(),
                           [&](const PassedOver& p) { return p.section == inSection && key == p.key->key; });
    };
    std::set<std::pair<std::string, std::string>> given;
    auto fallback = [&](const std::string& inSection, const std::string& key, const std::string& value) {
        if ((named.find(inSection, key) != nullptr && !passedOverKey(inSection, key)) ||
            !given.emplace(inSection, key).second) {
            return;
        }
        if (section != inSection) {
            section = inSection;
            out << "[" << section << "]\n";
        }
        out << key << " = " << value << "\n";
    };
    if (!choice.noSparse) {
        fallback("FileSystemAgent", "isRestoreAsSparseFile", "y");
    }
    fallback("FileSystemAgent", "nCreateRawDeviceOnRestore", "1");
    if (!choice.asRoot) {
        fallback("FileSystemAgent", "ignoreChownErrors", "2");
    }
    for (const PassedOver& p : passedOver) {
        if (p.key->form == ValueForm::kYesOrNo) {
            fallback(p.section, p.key->key, kAbsentYesOrNo);
        }
    }
    fallback("JobOptions", "xml", "<TMMsg_JobOption/>");
    // Progress reports each second, often enough for a live display on the FIR's side.
    fallback("GlobalParams", "UpdateRecoverySec.29", "1");
    if (choice.noSparse) {
        out << "[FileSystemAgent]\nisRestoreAsSparseFile = n\n";
    }
    if (!choice.mapFile.empty()) {
        if (!fitsOneValue(choice.mapFile)) {
            *why = "the mapping file's name cannot hold a line break or begin or end with a blank";
            return false;
        }
        out << "[TaskOptions]\n1 = " << choice.mapFile << "\n";
    }
    out << overwriteChoiceText(choice.overwrite);
    *text = out.str();
    return true;
}

std::string overwriteChoiceText(bool overwrite) {
    return std::string("[RestoreTask]\n0x67d7f74f = ") + (overwrite ? "true" : "false") + "\n";
}

bool appendOverwriteChoice(const std::string& settingsFile, bool overwrite, std::string* why) {
    const int fd = openResultsFile(settingsFile, O_WRONLY | O_APPEND);
    if (fd < 0) {
        *why = "cannot write the job's settings " + settingsFile + ": " + openFailure(errno);
        return false;
    }
    const std::string text = overwriteChoiceText(overwrite);
    int error = wzfiles::appendWhole(fd, text.data(), text.size());
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        *why = "cannot write the job's settings " + settingsFile + ": " + strerror(error);
        return false;
    }
    return true;
}

}  // namespace fclhost
