/*
 * Clip stores whose clips are the directories of the log-in directory. FtpDir lists the directory
 * names and walks each out-of-date directory to measure its bytes. It copies a clip by walking its
 * tree to the destination and deletes one by removing the whole tree. PinnacleFtp walks only when
 * SCAN_DIR_INFO is set; otherwise it takes the sizes from the listing itself. It copies through
 * the key-file copier and removes a directory with one RMD. Every server call runs on a connection
 * lent by the store, through LentClient, CopyBetween or the pending-command runner.
 */
#include "drivers/sources/ftp/CVideoStore_FtpBase.h"

#include "KestLib20/CResAccess.h"
#include "drivers/sources/ftp/FtpKeyFiles.h"
#include "drivers/sources/ftp/FtpTreeWalk.h"

#include <algorithm>

namespace {

constexpr const char *kPinnacleDescription = "视频存贮(基于PinnacleFtp协议的视频服务器)";

} // namespace

using ftpstore::OpenStore;

IMPLEMENT_KEST_CLASS(CVideoStore_FtpDir, CVideoStore_FtpBase)
IMPLEMENT_KEST_CLASS(CVideoStore_PinnacleFtp, CVideoStore_FtpDir)

CVideoStore_FtpDir::CVideoStore_FtpDir(const char *typeId) : CVideoStore_FtpBase(typeId) {}

// Renames are refused: always 0, with the server and the cache left as they were.
int CVideoStore_FtpDir::DevRename(const char *, const char *)
{
    return 0;
}

int CVideoStore_FtpDir::LoadClipList()
{
    return LoadDirSizes();
}

int CVideoStore_FtpDir::LoadDirSizes()
{
    // Without a free connection (client limit reached or log-on failed), 0 and the cache is left
    // as it was.
    LentClient client(*this);
    if (!client) return 0;
    CStringArray names;
    if (!client->ListSubDirNames(nullptr, names)) return 0;
    m_ClipCache.RefreshCache(names);
    CStringArray stale;
    // Only clips whose length was measured more than kSizeAgeMs (30 minutes) ago are walked again.
    m_ClipCache.GetOutofDateClip(stale, kSizeAgeMs);
    // New and invalidated clips are stamped 0, which reads as recent while the tick count
    // itself is below the age (the first 30 minutes after boot): they are measured too.
    CVideoClipCache::tagCLIP clip;
    // GetAt fails past the last record, which ends the scan; the find keeps a clip that is already
    // stale from being walked twice.
    for (int i = 0; m_ClipCache.GetAt(i, clip); ++i)
        if (clip.dwTime == 0 &&
            std::find(stale.begin(), stale.end(), CString(clip.szName)) == stale.end())
            stale.Add(clip.szName);
    for (int i = 0; i < stale.GetSize(); ++i) {
        int64_t bytes = 0;
        int32_t files = 0;
        // A walk that fails leaves that clip's record untouched and does not stop the others.
        if (ftpwalk::GetDirSize(*client, stale[i], bytes, files)) AddClipBytes(stale[i], bytes);
    }
    // The load still counts as done when some walks failed; it returns 1 once the names were
    // listed.
    ftpstore::MarkLoaded(m_ClipCache);
    return 1;
}

int CVideoStore_FtpDir::CopyClipTo(const char *clip, const char *destStore, uint32_t timeOutMs)
{
    // OpenStore gives null for a name that is not a store of the FtpBase family, and CopyBetween
    // then returns 0.
    return CopyBetween(OpenStore<CVideoStore_FtpBase>(destStore), clip,
                       [&](CFtpClient &source, CFtpClient &target, bool &partLeft) {
                           // What the clip holds, measured from inside it as its length is:
                           // a copy that moved less copied only part of it.
                           int64_t bytes = 0;
                           int32_t files = 0;
                           // A tree that cannot be measured is not copied, so nothing reaches the
                           // target.
                           if (!ftpwalk::GetDirSize(source, clip, bytes, files)) return 0;
                           // CopyDirTo sets partLeft when a failed copy left files at the target
                           // that it could not remove; CopyBetween then queues their removal at
                           // the destination.
                           return ftpwalk::CopyDirTo(source, clip, target, timeOutMs, bytes,
                                                     &partLeft);
                       });
}

int CVideoStore_FtpDir::RunPendingCommand(CFtpClient &client, const char *command,
                                          const char *argument)
{
    // Removes the clip's whole tree over the client the caller lent; RunDelete drops the clip from
    // the cache only on success.
    return RunDelete(command, argument,
                     [&](const char *dir) { return ftpwalk::DeleteTree(client, dir); });
}

CVideoStore_PinnacleFtp::CVideoStore_PinnacleFtp() : CVideoStore_FtpDir("LVSTORE_BVS_PINNACLEFTP")
{
    m_strDescription = kPinnacleDescription;
    // The key files start at their defaults before any setting is read.
    DefaultKeyFiles(m_KeyFiles);
}

int32_t CVideoStore_PinnacleFtp::OnInitInstance()
{
    if (!CVideoStore_FtpDir::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    setting["KeyFiles"].GetAsStringArray(m_KeyFiles);
    // An empty KeyFiles list falls back to the defaults, so a copy always has key files to check.
    if (m_KeyFiles.IsEmpty()) DefaultKeyFiles(m_KeyFiles);
    // When SCAN_DIR_INFO is missing, it keeps its current value, 0 after construction.
    m_bScanDirInfo = setting["SCAN_DIR_INFO"].GetAsBool(m_bScanDirInfo != 0) ? 1 : 0;
    return 1;
}

int CVideoStore_PinnacleFtp::LoadClipList()
{
    // With SCAN_DIR_INFO the lengths come from walking directories as in FtpDir; otherwise from
    // the size each listing entry reports, with no walk.
    if (m_bScanDirInfo) return LoadDirSizes();
    LentClient client(*this);
    if (!client) return 0;
    CArray<tagFtpEntry> dirs;
    if (!client->ListSubDirs(nullptr, dirs)) return 0;
    CStringArray names;
    for (int i = 0; i < dirs.GetSize(); ++i) names.Add(dirs[i].name);
    m_ClipCache.RefreshCache(names);
    // Every listed directory's size is written on each load, not only the out-of-date ones.
    for (int i = 0; i < dirs.GetSize(); ++i) AddClipBytes(dirs[i].name, dirs[i].size);
    ftpstore::MarkLoaded(m_ClipCache);
    return 1;
}

int CVideoStore_PinnacleFtp::CopyClipTo(const char *clip, const char *destStore, uint32_t timeOutMs)
{
    // An empty clip name fails before any connection is lent.
    if (!clip || !*clip) return 0;
    return CopyBetween(OpenStore<CVideoStore_FtpDir>(destStore), clip,
                       [&](CFtpClient &source, CFtpClient &target, bool &partLeft) {
                           // A failed copy is removed at the target with one RMD, the same way
                           // this store deletes.
                           return CopyKeyedClip(source, target, clip, m_KeyFiles, timeOutMs,
                                                KeyedClipRemoval::kRmd, &partLeft);
                       });
}

int CVideoStore_PinnacleFtp::RunPendingCommand(CFtpClient &client, const char *command,
                                               const char *argument)
{
    return RunDelete(command, argument, [&](const char *dir) { return client.Rmd(dir); });
}
