/*
 * A video store whose clips are the plain files that one FTP server lists in the directory it logs
 * on to. Connections are lent per operation: the main client when it is free, otherwise an extra
 * client made for that loan, up to m_nClientLimit loans; the extra client is closed and freed when
 * it comes back. Deletions, and removals of parts left by failed copies, go through a queue of "D
 * name" commands run on a lent client, and a part removal that cannot reach the server holds back
 * clip-list loading. Copies to another store of this kind go from server to server through
 * CFtpClient::CopyTo and are refused when both stores use the same account.
 */
#include "drivers/sources/ftp/CVideoStore_FtpBase.h"

#include "KestLib20/CResAccess.h"
#include "drivers/model/TickInterval.h"
#include "platform/Thread.h"
#include "platform/TimeSource.h"
#include "platform/TimeUnits.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

constexpr const char *kDescription = "视频存贮(基于Ftp协议的视频服务器)";
constexpr int32_t kDefaultPort = 21;
using plat::kMsPerFrame;
constexpr int32_t kCacheValidFrames = plat::kFramesPerMinute;

} // namespace

using ftpstore::OpenStore;

IMPLEMENT_KEST_CLASS(CVideoStore_FtpBase, CVideoStoreA)

CVideoStore_FtpBase::CVideoStore_FtpBase(const char *typeId) : CVideoStoreA(typeId)
{
    m_strDescription = kDescription;
    m_ClipCache.SetValidSpan(kCacheValidFrames);
    tagURL url;
    url.port = kDefaultPort;
    m_MainClient.SetUrl(url);
    ftpstore::SetLogHooks(m_MainClient, this);
}

CVideoStore_FtpBase::~CVideoStore_FtpBase()
{
    // The hooks are bound to this store by SetLogHooks, so they are cleared first; the QUIT that
    // DevClose sends then reaches no hook of a store being destroyed.
    m_MainClient.SetHooks({}, {}, {});
    DevClose();
}

int32_t CVideoStore_FtpBase::OnInitInstance()
{
    if (!CVideoStoreA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    tagURL url;
    const CString server = setting["Server"].GetAsString("");
    if (!url.LoadFromString(server) || url.host.IsEmpty()) return 0;
    const int32_t port = setting["Port"].GetAsInteger(kDefaultPort);
    // Any port below 1 falls back to 21; for example 0 or -5 both become 21.
    url.port = port < 1 ? kDefaultPort : port;
    m_MainClient.SetUrl(url);
    m_nBitRate = setting["BitRate"].GetAsInteger(m_nBitRate);
    m_bNoop = setting["Noop"].GetAsBool(m_bNoop != 0) ? 1 : 0;
    m_nClientLimit = setting["Client"].GetAsInteger(m_nClientLimit);
    // The URL is already stored when the scheme is rejected; only the status and the result of 0
    // tell that the setting is bad.
    if (url.scheme.CompareNoCase("FTP") != 0) {
        SetDevStatus(DEVSTATUS_BAD_SETTING);
        return 0;
    }
    ftpstore::NoteIgnoredPath(GetInstanceName(), url);
    SetDevStatus(DEVSTATUS_NORMAL);
    return 1;
}

// Returns null once m_nClientLimit loans are out, so a limit of 0 or less lends nothing. The main
// client is lent first, and it is returned whatever its log-on gave.
CFtpClient *CVideoStore_FtpBase::AcquireClient()
{
    std::unique_lock<std::mutex> lk(m_clientLock);
    if (static_cast<int32_t>(m_LentClients.size()) >= m_nClientLimit) return nullptr;
    if (std::find(m_LentClients.begin(), m_LentClients.end(), &m_MainClient) ==
        m_LentClients.end()) {
        m_LentClients.push_back(&m_MainClient);
        lk.unlock();
        ftpstore::LogOn(m_MainClient);
        return &m_MainClient;
    }
    // The slot is taken while the extra client logs on outside the lock.
    auto extra = std::make_unique<CFtpClient>();
    CFtpClient *client = extra.get();
    client->SetUrl(m_MainClient.GetUrl());
    m_LentClients.push_back(client);
    m_ExtraClients.push_back(std::move(extra));
    lk.unlock();
    // An extra client that fails to log on gives its slot back through ReleaseClient, which also
    // closes and frees it.
    if (ftpstore::LogOn(*client)) return client;
    ReleaseClient(client);
    return nullptr;
}

// A null client is ignored. An extra client is moved out of the list under the lock but closed
// after the lock is released, so its QUIT and reader shutdown never hold m_clientLock. The main
// client is only unmarked and stays connected.
void CVideoStore_FtpBase::ReleaseClient(CFtpClient *client)
{
    if (!client) return;
    std::unique_ptr<CFtpClient> extra;
    {
        std::lock_guard<std::mutex> lk(m_clientLock);
        const auto lent = std::find(m_LentClients.begin(), m_LentClients.end(), client);
        if (lent != m_LentClients.end()) m_LentClients.erase(lent);
        const auto owned = std::find_if(m_ExtraClients.begin(), m_ExtraClients.end(),
                                        [client](const auto &c) { return c.get() == client; });
        if (owned != m_ExtraClients.end()) {
            extra = std::move(*owned);
            m_ExtraClients.erase(owned);
        }
    }
    if (extra) extra->Close();
}

int CVideoStore_FtpBase::DevOpen()
{
    ftpstore::LogOn(m_MainClient);
    const bool connected = m_MainClient.IsConnected();
    if (connected)
        SetDevStatus(DEVSTATUS_NORMAL);
    else
        SetDevStatus(DEVSTATUS_COM_OPEN_FAILED, "Ftp Error ");
    {
        // The store starts afresh, but a failed copy's part stays until it is removed.
        std::lock_guard<CDataLock> lk(m_pendingLock);
        // The kept part removals go back into the queue in their original order.
        std::vector<CString> kept;
        for (POSITION pos = m_PendingCmds.GetHeadPosition(); pos;) {
            const CString &text = m_PendingCmds.GetNext(pos);
            if (IsPartRemovalLocked(text)) kept.push_back(text);
        }
        m_PendingCmds.RemoveAll();
        for (const CString &text : kept) m_PendingCmds.AddTail(text);
    }
    // Part removals run as soon as a connection exists, because clip lists wait until they are
    // gone.
    if (connected && HasPartRemovals()) RunPendingCommands();
    return connected ? 1 : 0;
}

int CVideoStore_FtpBase::DevClose()
{
    // Extra clients are only alive while lent; they are closed and freed as they come back.
    m_MainClient.Close();
    return 1;
}

int CVideoStore_FtpBase::DevIsOpen()
{
    return m_MainClient.IsConnected();
}

int CVideoStore_FtpBase::DevTest(const char *)
{
    if (!m_MainClient.IsConnected()) {
        SetDevStatus(DEVSTATUS_NET_FAILED);
        return 0;
    }
    SetDevStatus(DEVSTATUS_NORMAL);
    // A client whose command lock is held is taken as alive, with no NOOP sent.
    if (m_MainClient.IsBusy()) return 1;
    // When m_bNoop is set and kNoopIntervalMs has passed, a failed NOOP closes the connection, so
    // this test then returns 0.
    if (m_bNoop && IsTickIntervalElapsed(m_dwLastNoop, kNoopIntervalMs) && !m_MainClient.Noop())
        m_MainClient.Close();
    return m_MainClient.IsConnected();
}

int CVideoStore_FtpBase::DevIDList(CStringArray &ids, int, int)
{
    DevLoadTotalClip();
    return ftpstore::CachedIds(m_ClipCache, ids);
}

int CVideoStore_FtpBase::DevDelete(const char *clip, int)
{
    // Queued behind earlier pending commands so that commands run in order. The result is that of
    // the first queued command with this text. With no free client it is 0 and the command stays
    // queued.
    const CString command = CString("D ") + clip;
    AddPendingCommand(command);
    return RunPendingCommands(command);
}

int CVideoStore_FtpBase::DevRename(const char *clip, const char *newName)
{
    LentClient client(*this);
    // The rename runs as one RNFR/RNTO sequence on the lent client. The cache is updated only when
    // the rename succeeds.
    if (!client || !client->Rename(clip, newName)) return 0;
    ftpstore::RenameCached(m_ClipCache, clip, newName);
    return 1;
}

int CVideoStore_FtpBase::DevCopy(const char *, const char *)
{
    return 0;
}

int CVideoStore_FtpBase::DevGetClipSize(const char *clip)
{
    DevLoadTotalClip();
    return ftpstore::CachedFrames(m_ClipCache, clip);
}

int CVideoStore_FtpBase::DevLoadTotalClip()
{
    // Without a free connection the cache stays as it is. A failed copy's part is no clip: it
    // goes before a list is loaded, and while it cannot, the list stays as it is.
    return m_Loader.LoadIfDue(
        GetInstanceName(), m_ClipCache, [this] { return static_cast<bool>(LentClient(*this)); }, 1,
        [this] {
            if (HasPartRemovals()) RunPendingCommands();
            // The list is loaded only once no part removals remain; otherwise the result is 0.
            return HasPartRemovals() ? 0 : LoadClipList();
        });
}

void CVideoStore_FtpBase::AddClipBytes(const char *name, int64_t bytes)
{
    ftpstore::AddClipBytes(m_ClipCache, name, bytes, m_nBitRate);
}

int CVideoStore_FtpBase::LoadClipList()
{
    LentClient client(*this);
    if (!client) return 0;
    CArray<tagFtpEntry> entries;
    if (!client->ListDir(nullptr, entries)) return 0;
    // The cache is cleared only after a listing succeeded, so a failed listing leaves the old
    // clips in place.
    m_ClipCache.RemoveAll();
    for (int i = 0; i < entries.GetSize(); ++i)
        if (entries[i].type == tagFtpEntry::kFile) AddClipBytes(entries[i].name, entries[i].size);
    const int count = m_ClipCache.GetSize();
    // An empty directory leaves the cache unmarked, so the next load is not held back as already
    // done.
    if (count > 0) ftpstore::MarkLoaded(m_ClipCache);
    return count;
}

void CVideoStore_FtpBase::AddPendingCommand(const CString &command)
{
    if (command.IsEmpty()) return;
    std::lock_guard<CDataLock> lk(m_pendingLock);
    m_PendingCmds.AddTail(command);
}

int CVideoStore_FtpBase::RunPendingCommands(const CString &watch)
{
    LentClient client(*this);
    if (!client) return 0;
    return RunPendingFrom(*client, watch);
}

void CVideoStore_FtpBase::AddPartRemoval(const CString &clip)
{
    {
        std::lock_guard<CDataLock> lk(m_pendingLock);
        // m_Parts keeps one entry per clip, so two failed copies of the same clip queue only one
        // "D clip". The clip also leaves the cache so that the part is not offered as a clip.
        if (m_Parts.insert(clip).second) m_PendingCmds.AddTail("D " + clip);
    }
    m_ClipCache.RemoveClip(clip);
}

bool CVideoStore_FtpBase::HasPartRemovals()
{
    std::lock_guard<CDataLock> lk(m_pendingLock);
    return !m_Parts.empty();
}

bool CVideoStore_FtpBase::IsPartRemovalLocked(const CString &text) const
{
    // The caller must hold m_pendingLock. The text matches when it is "D " followed by a name
    // recorded in m_Parts.
    return text.Left(2) == "D " && m_Parts.count(text.Mid(2)) > 0;
}

int CVideoStore_FtpBase::RunPendingFrom(CFtpClient &client, const CString &watch)
{
    int result = 1;
    bool seen = false;
    std::vector<CString> kept; // part removals that could not reach the server
    // Each command is taken under the lock but run without it, so commands queued during a run are
    // handled in the same pass.
    for (;;) {
        CString text;
        {
            std::lock_guard<CDataLock> lk(m_pendingLock);
            if (m_PendingCmds.IsEmpty()) break;
            text = m_PendingCmds.RemoveHead();
        }
        CString command = text, argument;
        // The text is split at the first blank only; for example "D a b.avi" gives the command "D"
        // and the argument "a b.avi".
        const int blank = text.Find(' ');
        if (blank >= 0) {
            command = text.Left(blank);
            argument = text.Mid(blank + 1);
        } else {
            command.Trim();
        }
        const int r = RunPendingCommand(client, command, argument);
        {
            std::lock_guard<CDataLock> lk(m_pendingLock);
            if (IsPartRemovalLocked(text)) {
                // A part removal that fails because the connection is gone is kept for a retry.
                // One that fails while the server still answers is dropped.
                if (!r && !client.IsConnected())
                    kept.push_back(text);
                else
                    m_Parts.erase(argument);
            }
        }
        if (!seen && !watch.IsEmpty() && text == watch) {
            seen = true;
            result = r;
        }
    }
    if (!kept.empty()) {
        std::lock_guard<CDataLock> lk(m_pendingLock);
        // Adding to the head in reverse puts the kept removals back first, in their original
        // order, ahead of anything queued meanwhile.
        for (auto text = kept.rbegin(); text != kept.rend(); ++text) m_PendingCmds.AddHead(*text);
    }
    return result;
}

int CVideoStore_FtpBase::RunDelete(const char *command, const char *argument,
                                   const std::function<int(const char *)> &remove)
{
    // Only commands beginning with 'D' run; any other command returns 0 and has already left the
    // queue.
    if (!command || command[0] != 'D' || !remove(argument)) return 0;
    m_ClipCache.RemoveClip(argument);
    return 1;
}

int CVideoStore_FtpBase::RunPendingCommand(CFtpClient &client, const char *command,
                                           const char *argument)
{
    return RunDelete(command, argument, [&](const char *file) { return client.Dele(file); });
}

bool CVideoStore_FtpBase::IsOwnPlace(CVideoStore_FtpBase *dest)
{
    return dest == this ||
           (dest && ftpstore::SameAccount(m_MainClient.GetUrl(), dest->m_MainClient.GetUrl()));
}

int CVideoStore_FtpBase::CopyBetween(CVideoStore_FtpBase *dest, const char *clip,
                                     const CopyStep &copy)
{
    // Onto its own file the copy would cut the clip short, and its clean-up delete it.
    if (!dest || IsOwnPlace(dest)) return 0;
    LentClient source(*this);
    LentClient target(*dest);
    if (!source || !target) return 0;
    // The destination's queued removals run before the copy. A pending removal of an earlier part
    // with this name therefore runs before the new file lands, not after it.
    dest->RunPendingFrom(*target, CString());
    bool partLeft = false;
    const int result = copy(*source, *target, partLeft);
    // A part the destination may still hold is recorded for removal, and the queues run at once
    // while both clients are still lent.
    if (!result && partLeft) dest->AddPartRemoval(clip);
    RunPendingFrom(*source, CString());
    dest->RunPendingFrom(*target, CString());
    return result;
}

int CVideoStore_FtpBase::CopyClipTo(const char *clip, const char *destStore, uint32_t timeOutMs)
{
    return CopyBetween(OpenStore<CVideoStore_FtpBase>(destStore), clip,
                       [&](CFtpClient &source, CFtpClient &target, bool &partLeft) {
                           return source.CopyTo(clip, target, timeOutMs, nullptr, &partLeft);
                       });
}

int CVideoStore_FtpBase::DevFarCopy(const char *clip, const char *, const char *destStore,
                                    tagCopyCallBack callback)
{
    if (IsOwnPlace(OpenStore<CVideoStore_FtpBase>(destStore))) return 0;
    m_ClipCache.InvalidClip(clip);
    // The duration is the clip's frame count times kMsPerFrame; for example, 250 frames give 250 ×
    // kMsPerFrame ms.
    const int64_t duration = static_cast<int64_t>(DevGetClipSize(clip)) * kMsPerFrame;
    return m_FarCopy.Run(clip, destStore, duration, "  S_TO_S", callback,
                         [this, name = CString(clip), dest = CString(destStore)](uint32_t timeOut) {
                             return CopyClipTo(name, dest, timeOut);
                         });
}
