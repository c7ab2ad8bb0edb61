#pragma once
// The times of one restored folder, queued with the job's timestamp handler until the restore end applies them.
// A clear time stamp is not applied: that time of the folder stays as it is.
#include <string>

#include "platform/support/FaultCounter.h"
#include "platform/timestamps/TimestampStore.h"
#include "protocol/TimeValues.h"

class CTimestampData : public wzfault::FailableAllocation<CTimestampData> {
public:
    void SetFileName(const std::string& name) { fileName_ = name; }
    const std::string& GetFileName() const { return fileName_; }
    // The name the user knows the folder by, when it differs from the one restored to (a mounted share).
    void SetReportingFileName(const std::string& name) { reportingFileName_ = name; }
    const std::string& GetReportingFileName() const { return reportingFileName_; }

    void SetCreationTime(const CTimeStamp& time) { creationTime_ = time; }
    const CTimeStamp& GetCreationTime() const { return creationTime_; }
    void SetModifiedTime(const CTimeStamp& time) { modifiedTime_ = time; }
    const CTimeStamp& GetModifiedTime() const { return modifiedTime_; }
    void SetAccessTime(const CTimeStamp& time) { accessTime_ = time; }
    const CTimeStamp& GetAccessTime() const { return accessTime_; }
    // The folder was restored into the directory that the user's link at its name reaches: its times go there. Any
    // other folder's name is never followed.
    void SetThroughLink(bool throughLink) { throughLink_ = throughLink; }
    bool GetThroughLink() const { return throughLink_; }
    // The folder was restored without its ACLs or extended attributes, for this reason (errno); 0: it kept them. Its
    // line, written once its times are set, says so.
    void SetAclLoss(int error) { aclLoss_ = error; }
    int GetAclLoss() const { return aclLoss_; }
    // The folder's mode, set with its times because its owner may not write into or enter a folder of this mode
    // while items are restored into it; -1: the folder has its mode already.
    void SetHeldBackMode(int mode) { heldBackMode_ = mode; }
    int GetHeldBackMode() const { return heldBackMode_; }
    // The folder's default ACL (its text), set with its times so that the items restored into it do not inherit it;
    // "" for none.
    void SetHeldBackDefaultAcl(const std::string& text) { heldBackDefaultAcl_ = text; }
    const std::string& GetHeldBackDefaultAcl() const { return heldBackDefaultAcl_; }
    // The device and inode of the folder the job made (or restored into): at the job's end its mode, ACL and times
    // go to that folder only, never to what a name swapped meanwhile reaches.
    void SetFolderIdentity(const wztimestamps::FolderIdentity& identity) { identity_ = identity; }
    const wztimestamps::FolderIdentity& GetFolderIdentity() const { return identity_; }

private:
    std::string fileName_;
    std::string reportingFileName_;
    CTimeStamp creationTime_;
    CTimeStamp modifiedTime_;
    CTimeStamp accessTime_;
    bool throughLink_ = false;
    int aclLoss_ = 0;
    int heldBackMode_ = -1;
    std::string heldBackDefaultAcl_;
    wztimestamps::FolderIdentity identity_;
};
