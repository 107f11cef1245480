/*
 * Pinnacle clip store spread over numbered FTP sites. OnInitInstance reads the sites; the main
 * client logs on to the first one and handles listing, deletes, renames and part removal. Each
 * site keeps pools of lent and idle connections under m_siteLock. A far copy runs CopyClipTo on
 * FarCopy's worker. It leases a pooled client from this store and one from the destination, each
 * picking the site whose Dest filter names the other store. It clears the parts that earlier
 * failed copies left on both sides, then copies the key files first. A part that a failed copy
 * could not remove waits at the destination for DevOpen, DevLoadTotalClip or a later copy to
 * remove it.
 */
#include "drivers/sources/ftp/CVideoStore_PinFtpX.h"

#include "KestLib20/CResAccess.h"
#include "KestLib20/StringConvert.h"
#include "drivers/sources/ftp/FtpKeyFiles.h"
#include "drivers/sources/ftp/FtpTreeWalk.h"
#include "platform/TimeSource.h"
#include "platform/TimeUnits.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Used for a site whose Server URL gives no port (port below 1).
constexpr int32_t kDefaultPort = 21;
using plat::kMsPerFrame;
// SetValidSpan counts in frames: one minute's worth.
constexpr int32_t kCacheValidFrames = plat::kFramesPerMinute;

// A site from its key list; false when the key is missing or empty.
bool ReadSite(CResAccess &setting, int number, tagFtpSite &site)
{
    CString key;
    key.Format("ftp.%d", number);
    CStringArray items;
    // A missing key or an empty list ends the sites at this number, so "ftp.3" is never read when
    // "ftp.2" is absent.
    if (setting[key].GetAsStringArray(items) == 0) return false;
    CString server;
    // Items without '=' are skipped, names compare case-insensitively and unknown names are
    // ignored; values not given keep the defaults (Max 1, UsingRMD 1). Example: "Max=3",
    // "Dest=storeb" gives max 3 and dest "STOREB".
    for (int i = 0; i < items.GetSize(); ++i) {
        const int equals = items[i].Find('=');
        if (equals < 0) continue;
        CString name = items[i].Left(equals), value = items[i].Mid(equals + 1);
        name.Trim();
        value.Trim();
        if (name.CompareNoCase("Server") == 0)
            server = value;
        else if (name.CompareNoCase("Max") == 0)
            site.max = std::atoi(value);
        else if (name.CompareNoCase("Dest") == 0)
            site.dest = value;
        else if (name.CompareNoCase("UsingRMD") == 0)
            site.usingRMD = StrToBool(value, site.usingRMD != 0) ? 1 : 0;
    }
    if (server.IsEmpty()) return false;
    site.url.LoadFromString(server);
    if (site.url.port < 1) site.url.port = kDefaultPort;
    // Upper case, because AcquireClient upper-cases the name and then matches it with a
    // case-sensitive Find.
    site.dest.MakeUpper();
    return true;
}

// Gives a pooled client back to its store when it goes.
class PooledLease {
public:
    PooledLease(CVideoStore_PinFtpX &store) : m_store(store) {}
    // ReleaseClient ignores null, so a lease whose Connect never got a client gives nothing back.
    ~PooledLease() { m_store.ReleaseClient(client); }
    PooledLease(const PooledLease &) = delete;
    PooledLease &operator=(const PooledLease &) = delete;
    CPooledFtpClient *client = nullptr;

private:
    CVideoStore_PinFtpX &m_store;
};

} // namespace

IMPLEMENT_KEST_CLASS(CVideoStore_PinFtpX, CVideoStoreA)

CVideoStore_PinFtpX::CVideoStore_PinFtpX() : CVideoStoreA("LVSTORE_BVS_FTP2")
{
    m_ClipCache.SetValidSpan(kCacheValidFrames);
    DefaultKeyFiles(m_KeyFiles);
    for (int i = 0; i < m_KeyFiles.GetSize(); ++i) m_KeySet.insert(m_KeyFiles[i].GetString());
    // The main client's log hooks point at this store.
    ftpstore::SetLogHooks(m_MainClient, this);
}

CVideoStore_PinFtpX::~CVideoStore_PinFtpX()
{
    // Hooks are cleared before the clients close, so closing connections no longer call back into
    // this store while it is destroyed.
    m_MainClient.SetHooks({}, {}, {});
    DevClose();
    std::lock_guard<CDataLock> lk(m_siteLock);
    // Lent clients are still owned by their sites and go with m_Sites, so their hooks are cleared
    // too.
    for (tagFtpSite &site : m_Sites)
        for (auto &client : site.inUse) client->SetHooks({}, {}, {});
}

int32_t CVideoStore_PinFtpX::OnInitInstance()
{
    if (!CVideoStoreA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    std::vector<tagFtpSite> sites;
    // At most kMaxSites (15); reading stops at the first missing site.
    for (int number = 1; number <= kMaxSites; ++number) {
        tagFtpSite site;
        if (!ReadSite(setting, number, site)) break;
        sites.push_back(std::move(site));
    }
    m_nBitRate = setting["BitRate"].GetAsInteger(m_nBitRate);
    for (const tagFtpSite &site : sites) ftpstore::NoteIgnoredPath(GetInstanceName(), site.url);
    // The new site list replaces the old one under the lock, while other threads may be acquiring
    // clients.
    std::lock_guard<CDataLock> lk(m_siteLock);
    m_Sites = std::move(sites);
    // With no site, 0 is returned and the main client's URL and the delete rule are left as they
    // were.
    if (m_Sites.empty()) return 0;
    m_MainClient.SetUrl(m_Sites.front().url);
    // Deletes on the main client follow the first site's rule.
    m_bUsingRMD = m_Sites.front().usingRMD;
    return m_Sites.front().url.host.IsEmpty() ? 0 : 1;
}

int CVideoStore_PinFtpX::GetSiteCount()
{
    std::lock_guard<CDataLock> lk(m_siteLock);
    return static_cast<int>(m_Sites.size());
}

CPooledFtpClient *CVideoStore_PinFtpX::AcquireClient(const char *name)
{
    CString wanted(name);
    wanted.MakeUpper();
    std::lock_guard<CDataLock> lk(m_siteLock);
    auto site = std::find_if(m_Sites.begin(), m_Sites.end(), [&](const tagFtpSite &s) {
        // An empty name never matches; otherwise it matches by substring, e.g. "STOREB" inside a
        // Dest of "STOREA,STOREB". That site is taken even when its pool has reached max.
        return !wanted.IsEmpty() && s.dest.Find(wanted) >= 0;
    });
    if (site == m_Sites.end())
        site = std::find_if(m_Sites.begin(), m_Sites.end(), [](const tagFtpSite &s) {
            // With no matching Dest, the first site still under its max is used.
            return static_cast<int32_t>(s.inUse.size()) < s.max;
        });
    if (site == m_Sites.end()) return nullptr;
    std::unique_ptr<CPooledFtpClient> client;
    // Idle clients are reused front first and may already be logged on; a new one takes the site's
    // URL, delete rule and log hooks.
    if (!site->idle.empty()) {
        client = std::move(site->idle.front());
        site->idle.erase(site->idle.begin());
    } else {
        client = std::make_unique<CPooledFtpClient>();
        client->SetUrl(site->url);
        client->m_bUsingRMD = site->usingRMD;
        ftpstore::SetLogHooks(*client, this);
    }
    // The site keeps ownership; the caller holds only the raw pointer until ReleaseClient.
    site->inUse.push_back(std::move(client));
    return site->inUse.back().get();
}

// The client moves from inUse to the idle list of the site that owns it and stays connected for
// reuse; a pointer that no site lent is ignored.
void CVideoStore_PinFtpX::ReleaseClient(CPooledFtpClient *client)
{
    if (!client) return;
    std::lock_guard<CDataLock> lk(m_siteLock);
    for (tagFtpSite &site : m_Sites) {
        const auto lent = std::find_if(site.inUse.begin(), site.inUse.end(),
                                       [client](const auto &c) { return c.get() == client; });
        if (lent == site.inUse.end()) continue;
        site.idle.push_back(std::move(*lent));
        site.inUse.erase(lent);
        return;
    }
}

int CVideoStore_PinFtpX::DevOpen()
{
    ftpstore::LogOn(m_MainClient);
    const int connected = m_MainClient.IsConnected();
    if (connected)
        SetDevStatus(DEVSTATUS_NORMAL);
    else
        SetDevStatus(DEVSTATUS_COM_OPEN_FAILED, "Ftp Error ");
    // Parts are removed only once connected; the result reports the connection, not the removal.
    if (connected) RemoveParts(m_MainClient, m_bUsingRMD != 0);
    return connected;
}

int CVideoStore_PinFtpX::DevClose()
{
    m_MainClient.Close();
    // Idle clients are moved out under the lock and destroyed after it is released. Lent ones stay
    // in inUse and come back later.
    std::vector<std::unique_ptr<CPooledFtpClient>> idle;
    {
        std::lock_guard<CDataLock> lk(m_siteLock);
        for (tagFtpSite &site : m_Sites) {
            for (auto &client : site.idle) idle.push_back(std::move(client));
            site.idle.clear();
        }
    }
    for (auto &client : idle) client->SetHooks({}, {}, {});
    return 1; // the clients close as they go
}

int CVideoStore_PinFtpX::DevIsOpen()
{
    return m_MainClient.IsConnected();
}

int CVideoStore_PinFtpX::DevTest(const char *)
{
    // stable_partition keeps the connected idle clients in their order; the disconnected ones are
    // destroyed outside the lock.
    std::vector<std::unique_ptr<CPooledFtpClient>> lost;
    {
        std::lock_guard<CDataLock> lk(m_siteLock);
        for (tagFtpSite &site : m_Sites) {
            auto keep = std::stable_partition(site.idle.begin(), site.idle.end(),
                                              [](const auto &c) { return c->IsConnected(); });
            std::move(keep, site.idle.end(), std::back_inserter(lost));
            site.idle.erase(keep, site.idle.end());
        }
    }
    for (auto &client : lost) client->SetHooks({}, {}, {});
    return 1;
}

int CVideoStore_PinFtpX::DevIDList(CStringArray &ids, int, int)
{
    // from and count are ignored; every cached id is returned.
    DevLoadTotalClip();
    return ftpstore::CachedIds(m_ClipCache, ids);
}

int CVideoStore_PinFtpX::DevDelete(const char *clip, int)
{
    if (!ftpstore::LogOn(m_MainClient)) return 0;
    // Deletes by the first site's rule: one RMD, or a walk that removes the whole tree.
    const int ok = m_bUsingRMD ? m_MainClient.Rmd(clip) : ftpwalk::DeleteTree(m_MainClient, clip);
    if (ok) m_ClipCache.RemoveClip(clip);
    return ok;
}

int CVideoStore_PinFtpX::DevRename(const char *clip, const char *newName)
{
    if (!ftpstore::LogOn(m_MainClient) || !m_MainClient.Rename(clip, newName)) return 0;
    ftpstore::RenameCached(m_ClipCache, clip, newName);
    return 1;
}

// Copies within the store are refused: always 0.
int CVideoStore_PinFtpX::DevCopy(const char *, const char *)
{
    return 0;
}

int CVideoStore_PinFtpX::DevGetClipSize(const char *clip)
{
    DevLoadTotalClip();
    return ftpstore::CachedFrames(m_ClipCache, clip);
}

int CVideoStore_PinFtpX::DevLoadTotalClip()
{
    // The log-on gates the load. LoadClipList runs only after every queued part has been removed,
    // so a clip whose part is still waiting cannot come back into the list; while one is left, the
    // result is 0.
    return m_Loader.LoadIfDue(
        GetInstanceName(), m_ClipCache, [this] { return ftpstore::LogOn(m_MainClient) != 0; }, 0,
        [this] { return RemoveParts(m_MainClient, m_bUsingRMD != 0) ? LoadClipList() : 0; });
}

void CVideoStore_PinFtpX::AddPartRemoval(const CString &clip)
{
    // The clip leaves the cache now, so listings skip it until its removal has run.
    m_Parts.Add(clip);
    m_ClipCache.RemoveClip(clip);
}

bool CVideoStore_PinFtpX::RemoveParts(CFtpClient &client, bool usingRMD)
{
    return m_Parts.RunOn(client, [&](const char *clip) {
        return usingRMD ? client.Rmd(clip) : ftpwalk::DeleteTree(client, clip);
    });
}

int CVideoStore_PinFtpX::LoadClipList()
{
    CArray<tagFtpEntry> dirs;
    if (!ftpstore::LogOn(m_MainClient) || !m_MainClient.ListSubDirs(nullptr, dirs)) return 0;
    CStringArray names;
    for (int i = 0; i < dirs.GetSize(); ++i) {
        tagFtpEntry &dir = dirs[i];
        int32_t files = 0;
        // A directory listed with size 0 is walked for its bytes; the file count is dropped.
        if (dir.size == 0) ftpwalk::GetDirSize(m_MainClient, dir.name, dir.size, files);
        names.Add(dir.name);
    }
    m_ClipCache.RefreshCache(names);
    for (int i = 0; i < dirs.GetSize(); ++i)
        ftpstore::AddClipBytes(m_ClipCache, dirs[i].name, dirs[i].size, m_nBitRate);
    ftpstore::MarkLoaded(m_ClipCache);
    return 1;
}

bool CVideoStore_PinFtpX::Connect(CPooledFtpClient *&client, const char *name)
{
    // Each attempt after the connected check first waits kConnectPauseMs, giving at most five 400
    // ms pauses. A client once acquired is kept across attempts and stays in the caller's lease
    // even when false is returned.
    for (int attempt = 0; attempt < kConnectTries; ++attempt) {
        if (client && client->IsConnected()) return true;
        plat::Sleep(kConnectPauseMs);
        if (!client) client = AcquireClient(name);
        if (client) ftpstore::LogOn(*client);
    }
    return client && client->IsConnected();
}

int CVideoStore_PinFtpX::CopyClipTo(const char *clip, const char *destStore, uint32_t timeOutMs)
{
    if (!clip || !*clip) return 0;
    auto *dest = ftpstore::OpenStore<CVideoStore_PinFtpX>(destStore);
    // Onto its own directory the copy would first remove the clip it copies.
    if (!dest || IsOwnPlace(dest)) return 0;
    // The leases exist before Connect, so every acquired client goes back to its pool on each
    // return path.
    PooledLease source(*this), target(*dest);
    // The source picks its site by the destination's name and the destination by this store's
    // name, so both ends use the sites whose Dest filter names the other.
    if (!Connect(source.client, dest->GetInstanceName()) ||
        !dest->Connect(target.client, GetInstanceName()))
        return 0;
    // A part of an earlier copy goes before the clip is written anew, so that its removal
    // cannot take the new copy away later.
    const bool destRmd = target.client->m_bUsingRMD != 0;
    dest->RemoveParts(*target.client, destRmd);
    // This store's own parts go too, over the source client and by its site's rule.
    RemoveParts(*source.client, source.client->m_bUsingRMD != 0);
    bool partLeft = false;
    const int copied =
        CopyKeyedClip(*source.client, *target.client, clip, m_KeyFiles, timeOutMs,
                      destRmd ? KeyedClipRemoval::kRmd : KeyedClipRemoval::kDeleteTree, &partLeft);
    // Only a failed copy that could not clear its part queues the removal; the clip leaves the
    // destination's cache until then.
    if (!copied && partLeft) dest->AddPartRemoval(clip);
    return copied;
}

std::vector<tagURL> CVideoStore_PinFtpX::SiteUrls()
{
    // Copied out under the lock, so IsOwnPlace never holds both stores' site locks at once.
    std::lock_guard<CDataLock> lk(m_siteLock);
    std::vector<tagURL> urls;
    for (const tagFtpSite &site : m_Sites) urls.push_back(site.url);
    return urls;
}

bool CVideoStore_PinFtpX::IsOwnPlace(CVideoStore_PinFtpX *dest)
{
    if (dest == this) return true;
    if (!dest) return false;
    const std::vector<tagURL> mine = SiteUrls(), theirs = dest->SiteUrls();
    // Any pair of sites on the same account makes it the own place. Example: sites A and B here, C
    // and A there: true.
    return std::any_of(mine.begin(), mine.end(), [&](const tagURL &url) {
        return std::any_of(theirs.begin(), theirs.end(),
                           [&](const tagURL &other) { return ftpstore::SameAccount(url, other); });
    });
}

int CVideoStore_PinFtpX::DevFarCopy(const char *clip, const char *, const char *destStore,
                                    tagCopyCallBack callback)
{
    // The check comes before anything touches the cache.
    if (IsOwnPlace(ftpstore::OpenStore<CVideoStore_PinFtpX>(destStore))) return 0;
    m_ClipCache.InvalidClip(clip);
    // The duration in ms that FarCopy uses for progress: frames times kMsPerFrame, read after the
    // clip's record was invalidated.
    const int64_t duration = static_cast<int64_t>(DevGetClipSize(clip)) * kMsPerFrame;
    CString tag;
    // Example: "  CLIP1_TO_STOREB".
    tag.Format("  %s_TO_%s", clip, destStore);
    return m_FarCopy.Run(clip, destStore, duration, tag, callback,
                         [this, name = CString(clip), dest = CString(destStore)](uint32_t timeOut) {
                             return CopyClipTo(name, dest, timeOut);
                         });
}
