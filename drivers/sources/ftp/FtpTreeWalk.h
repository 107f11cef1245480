// Walks of a directory tree over one FTP client: a recursive listing, a size, a delete and a
// copy of a tree to another server, and the time budget of a copy of several files. Each walk
// is one command sequence of its client (and of the destination's, for a copy): it holds the
// command lock from its first command to its last, so that no other thread's command moves the
// working directory under it.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/sources/ftp/CFtpClient.h"
#include "drivers/sources/ftp/FtpReply.h"
#include "platform/Collections.h"
#include "platform/TimeSource.h"

#include <cstdint>

namespace ftpwalk {

// The time budget (ms) of a copy of several files: each file's copy waits for its replies up
// to what is left, and the time it took is taken off. Gone below zero (read as an unsigned
// number, above 0x0FFFFFFF), the budget is spent, and a spent budget is never a reply
// time-out: a file copied then waits as long as its clients' own reply time-out.
class CopyBudget {
public:
    explicit CopyBudget(uint32_t ms) : m_dwLeft(ms) {}
    // The reply time-out of the next file's copy; 0 (the clients' own) once spent.
    uint32_t TimeOutMs() const { return Spent() ? 0 : m_dwLeft; }
    // Takes off the time since tick `start`.
    void Spend(uint32_t start) { m_dwLeft -= plat::TickElapsed(start); }
    bool Spent() const { return m_dwLeft > kSpentAbove; }

private:
    static constexpr uint32_t kSpentAbove = 0x0FFFFFFF;
    uint32_t m_dwLeft;
};

// Every file below the path (breadth first, each with its directory) and every directory
// (the path first), each directory listed from inside it. 0 when a directory could not be
// entered or listed, or the walk could not come back; what was found stays.
KSOVRA20_API int ListTree(CFtpClient &client, const char *path, CArray<tagFtpEntry> &files,
                          CStringArray &dirs);
// Bytes and files below the directory (relative to the current one); a name that is no
// directory counts as empty. 0 when a listing below failed.
KSOVRA20_API int GetDirSize(CFtpClient &client, const char *dir, int64_t &bytes, int32_t &files);
// Deletes a file, or a directory with everything in it: 1 when the server took every delete.
KSOVRA20_API int DeleteTree(CFtpClient &client, const char *name);
// Copies the directory tree from the source's server to the destination's while the time
// budget lasts: 1 when every file was copied and they held at least `leastBytes` (what the
// tree was measured to hold). A file that fails ends the copy, and so does a budget spent with
// files left (the first file is always tried); either, or fewer bytes, takes away at the
// destination the files copied and the directories the copy made. `partLeft`, when given,
// tells whether the destination may still hold a part that could not be removed.
KSOVRA20_API int CopyDirTo(CFtpClient &source, const char *dir, CFtpClient &dest, uint32_t budgetMs,
                           int64_t leastBytes = 0, bool *partLeft = nullptr);

} // namespace ftpwalk
