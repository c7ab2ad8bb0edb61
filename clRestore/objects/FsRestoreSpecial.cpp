// FIFOs, sockets and device nodes: whether a node is made, the node itself, and the contents of a device written in
// whole device blocks.
#include "clRestore/objects/FsRestoreSpecial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/objects/HeldEntry.h"
#include "clRestore/objects/SubclassSteps.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/files/FileCalls.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"
#include "protocol/FsrMessages.h"

namespace {

// The buffer holds at least 64 KiB, or one device block when a block is larger.
constexpr int kMinBufferSize = 65536;
// Used when the name could not be looked at, or when the looked-at entry reports a block size of
// zero or less.
constexpr int kDefaultDeviceBlock = 4096;
constexpr const char* kAgentSection = "FileSystemAgent";

// nRestoreSockets: 0 skips socket items, 1 makes their nodes, anything else keeps the items without a node.
int restoreSocketsSetting() {
    // The setting is read once per process and then cached; -1 means it has not been read yet. A
    // missing or zero setting both give 0.
    static int setting = -1;
    if (setting != -1) {
        return setting;
    }
    unsigned long value = 0;
    if (WZPlatformInfo().getNumber(kAgentSection, "nRestoreSockets", &value) && value != 0) {
        FCL_LOG(0, "nRestoreSockets exists under %s with value [%lu]", kAgentSection, value);
        setting = static_cast<int>(value);
    } else {
        setting = 0;
    }
    FCL_LOG(0, "Sockets will be %s", setting == 0 ? "skipped from restore" : "restored");
    return setting;
}

bool isDeviceType(mode_t type) {
    return type == S_IFCHR || type == S_IFBLK;
}

}  // namespace

int FsRestoreSpecial::openObject() {
    const mode_t type = _mode & S_IFMT;
    const bool socket = type == S_IFSOCK;
    // Only socket items read the setting, so other kinds never look it up.
    const int restoreSockets = socket ? restoreSocketsSetting() : 0;
    if (socket && restoreSockets == 0) {
        // A skipped socket answers 1 with its skip flag set and the skipped id in the factory,
        // following the result convention.
        _dontRestore = 1;
        _ownerFactory->setErrCode(fclitem::kSkippedMissing);
        _resultText =
            "The item is a socket: the program that listens on a socket makes it, so none is made (nRestoreSockets "
            "= 1 in the settings' [FileSystemAgent] makes one).";
        return 1;
    }
    // The flags tested below are checked only after the base open has run.
    if (FsRestoreUnixObject::openObject() == 0) {
        return fclobjects::baseOpenFailed(*this);
    }
    FCL_LOG(2, "_dontRestoreStubWithGUID %d", _dontRestoreStubWithGUID ? 1 : 0);
    // Skipped items, hard links and stubs restored as data go on without a node being made.
    if (_dontRestore != 0 || _hardLink != 0 || _dontRestoreStubWithGUID) {
        return 1;
    }
    // A socket gets permission to be made only when the setting is exactly 1. With nRestoreSockets
    // = 2, for example, placeNode gets false: a node already at the name is kept, and otherwise a
    // node is made only if raw-device creation is on.
    if (!placeNode(socket && restoreSockets == 1)) {
        return 0;
    }

    FclRestore* job = _ownerFactory->getJob();
    // Only character and block devices have their contents written, and only when the job asks for
    // writes into devices.
    if (job != nullptr && job->restoreDataInRawDev != 0 && isDeviceType(type)) {
        _openSpecialFile = 1;
    } else {
        FCL_LOG(0, "INFO: Data in the Device File [%s] mode=0%lo rdev=0%lo would not be restored.", _filename.c_str(),
                static_cast<unsigned long>(_mode), static_cast<unsigned long>(_rdev));
    }
    if (postOpenObject(g_preserveOwnership ? IMPERSONATION_PRESERVED_OWNER_DIR : IMPERSONATION_NONE) == 0) {
        return fclobjects::postOpenFailed(*this);
    }
    return 1;
}

// What already stands at the name decides: a node of the item's own kind is kept, anything else but a directory is
// replaced when the job overwrites unconditionally, and otherwise the item fails. A node is made only where the
// settings allow it.
bool FsRestoreSpecial::placeNode(bool socketAllowed) {
    const mode_t type = _mode & S_IFMT;
    const unsigned long mode = _mode;
    const unsigned long rdev = _rdev;
    const char* name = _filename.c_str();
    // A status of 0 means the earlier look found an entry at the name. A character node and a
    // block node count as the same kind here.
    if (_statReturn == 0) {
        const mode_t existing = _statBuf.st_mode & S_IFMT;
        if (existing == type || (isDeviceType(existing) && isDeviceType(type))) {
            FCL_LOG(0, "INFO: Reusing Exiting Device File [%s] mode=0%lo rdev=0%lo", name,
                    static_cast<unsigned long>(_statBuf.st_mode), static_cast<unsigned long>(_statBuf.st_rdev));
            return true;
        }
        // A directory is never replaced, even when the job overwrites unconditionally.
        if ((_ownerFactory->getOptions() & FSR_OPT_OVERWRITE) == 0 || existing == S_IFDIR) {
            FCL_LOG(0, "There is exiting non-device file '%s' exists and overwrite option not selected.", name);
            _ownerFactory->setErrCode(fclitem::kCreateFailed);
            return false;
        }
    }
    FclRestore* job = _ownerFactory->getJob();
    if (job != nullptr && job->_rawDevFound != 0) {
        FCL_LOG(0, "INFO: Reusing Device File [%s] mode=0%lo rdev=X%lX ", name, mode, rdev);
    }
    // A socket the settings allow is made even when raw-device creation is off.
    if (!_createRawDevice && !socketAllowed) {
        FCL_LOG(3, "device file '%s', mode=0%lo rdev=X%lX will not be created", name, mode, rdev);
        FCL_LOG(1, "restore of device file '%s' will fail, since it does not exist", name);
        _ownerFactory->setErrCode(fclitem::kCreateFailed);
        return false;
    }
    if (_statReturn == 0) {
        FCL_LOG(3, "Replacing [%s] by the item's node", name);
        // ENOENT is accepted because the entry may have gone away since it was looked at.
        if (Unlink(_filename) != 0 && errno != ENOENT) {
            FCL_LOG(0, "Error [%d] while removing [%s] mode 0%lo rdev=X%lX", errno, name, mode, rdev);
            _ownerFactory->setErrCode(fclitem::kCreateFailed);
            return false;
        }
        // The name is marked as empty, so later steps do not act on the old look.
        _statReturn = -1;
    }
    FCL_LOG(0, "INFO: Creating Device File [%s] mode=0%lo rdev=X%lX ", name, mode, rdev);
    // Made without permissions: the item's mode comes with its owner, so nobody opens the node before that.
    const mode_t made = type;
    // There are at most two mknod attempts; the second runs only after the missing ancestors were
    // created.
    for (int attempt = 1;; ++attempt) {
        if (mknod_utf(name, made, static_cast<dev_t>(_rdev)) == 0) {
            FCL_LOG(0, "INFO: Device File [%s] created with mode=0%lo rdev=X%lX ", name, mode, rdev);
            // Its owner, mode, times and ACLs go to the node just made, by its descriptor.
            if (!fclobjects::holdMadeEntry(*this)) {
                _ownerFactory->setErrCode(fclitem::kCreateFailed);
                return false;
            }
            return true;
        }
        const int err = errno;
        if (attempt == 2) {
            FCL_LOG(0, "Error [%d] after creating ancestors of [%s] mode 0%lo rdev=X%lX", err, name, mode, rdev);
        } else if (err == ENOENT && _filename.find('/') == std::string::npos) {
            FCL_LOG(0, "Bad path [%s] mode 0%lo rdev=X%lX", name, mode, rdev);
        } else if (err == ENOENT) {
            if (CreateDirsIteratively(std::string(fclpath::parentOf(_filename)))) {
                continue;
            }
            FCL_LOG(0, "Error [%d] while creating ancestors of [%s] mode 0%lo rdev=X%lX", errno, name, mode, rdev);
        } else if (err == EEXIST) {
            // Something appeared at the name since it was looked at: it is not taken for the item's node.
            FCL_LOG(0, "Error [%d] while mknod [%s] mode 0%lo rdev=X%lX: the name was taken meanwhile", err, name, mode,
                    rdev);
        } else {
            FCL_LOG(0, "Error [%d] while mknod [%s] mode 0%lo rdev=X%lX", err, name, mode, rdev);
        }
        // Only ENOSPC maps to disk full. errno is put back because the logging calls above may
        // have changed it.
        _ownerFactory->setErrCode(err == ENOSPC ? fclitem::kDiskFull : fclitem::kCreateFailed);
        errno = err;
        return false;
    }
}

int FsRestoreSpecial::addDataToBuffer(const char* data, int length) {
    if (!_buffer) {
        // Example: a block size of 4096 gives a 65536-byte buffer, and 131072 gives 131072. A node
        // made just now has its status at -1, so it uses 4096.
        _blockSize = static_cast<int>(_statBuf.st_blksize);
        if (_statReturn != 0 || _blockSize <= 0) {
            _blockSize = kDefaultDeviceBlock;
        }
        _bufferSize = _blockSize <= kMinBufferSize ? kMinBufferSize : _blockSize;
        // The buffer is allocated on the first data the item receives and reused for the rest.
        _buffer.reset(new (std::nothrow) char[static_cast<size_t>(_bufferSize)]);
        if (!_buffer) {
            // A result of -1 makes writeData fail the item with 0.
            _bufferSize = -1;
            return -1;
        }
        _bytesInBuffer = 0;
    }
    // The result is min(length, free room); it is 0 when the buffer is full.
    const int taken = length < _bufferSize - _bytesInBuffer ? length : _bufferSize - _bytesInBuffer;
    if (taken > 0) {
        std::memcpy(_buffer.get() + _bytesInBuffer, data, static_cast<size_t>(taken));
        _bytesInBuffer += taken;
    }
    return taken;
}

int FsRestoreSpecial::writeDataBuffer(bool final) {
    if (!_buffer) {
        return 0;
    }
    int count = _bytesInBuffer;
    if (!final) {
        // Before the close only whole blocks are written. With a 4096-byte block and 10000 bytes
        // buffered, 8192 are written and 1808 are kept.
        count -= count % _blockSize;
    }
    if (count <= 0) {
        return 1;
    }
    // On failure the buffer is left as it was.
    const int result = FsRestoreUnixObject::writeData(_buffer.get(), count);
    if (result == 1) {
        // The unwritten tail is moved to the front so the next data is appended after it.
        std::memmove(_buffer.get(), _buffer.get() + count, static_cast<size_t>(_bytesInBuffer - count));
        _bytesInBuffer -= count;
    }
    return result;
}

int FsRestoreSpecial::writeData(void* buffer, int length) {
    // A node whose contents are not restored consumes its data unwritten.
    if (_openSpecialFile != 1 || _dontRestore != 0 || _hardLink != 0 || _dontRestoreStubWithGUID) {
        return 1;
    }
    const char* at = static_cast<const char*>(buffer);
    int left = length;
    while (left > 0) {
        const int taken = addDataToBuffer(at, left);
        if (taken < 0) {
            return 0;
        }
        at += taken;
        left -= taken;
        // The buffer is never smaller than one block, so a full buffer always holds a block to
        // write. Each pass therefore frees room, and the loop makes progress.
        if (_bytesInBuffer / _blockSize >= 1 && writeDataBuffer(false) != 1) {
            return 0;
        }
    }
    return 1;
}

int FsRestoreSpecial::closeObject() {
    int result = 1;
    // The remainder, which may be less than one block, is written only at the close.
    if (dataInBuffer() > 0) {
        result = writeDataBuffer(true);
    }
    // The base close runs even when the final write failed. The result is 0 if either step fails.
    if (FsRestoreUnixObject::closeObject() == 0) {
        result = 0;
    }
    return result;
}
