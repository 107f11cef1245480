/*
 * Copies one clip directory between two FTP servers only when all its key files exist there as
 * files. Key files are copied first under a time budget, then their sizes are checked against a
 * fresh destination listing before the other files follow. Both clients stay in one command
 * sequence throughout and end back in their parent directories. A copy that fails the check is
 * removed again.
 */
#include "drivers/sources/ftp/FtpKeyFiles.h"
#include "drivers/sources/ftp/FtpTreeWalk.h"

#include "platform/TimeSource.h"

namespace {

constexpr int64_t kSmallKeyBytes = 1000;
constexpr double kMinCopiedShare = 0.98;

// Returns the first entry with exactly that name (case-sensitive), or null.
const tagFtpEntry *Find(const CArray<tagFtpEntry> &entries, const CString &name)
{
    for (int i = 0; i < entries.GetSize(); ++i)
        if (entries[i].name == name) return &entries[i];
    return nullptr;
}

bool IsKey(const CStringArray &keyFiles, const CString &name)
{
    for (int i = 0; i < keyFiles.GetSize(); ++i)
        if (keyFiles[i] == name) return true;
    return false;
}

int Remove(CFtpClient &client, const char *clip, KeyedClipRemoval removal)
{
    return removal == KeyedClipRemoval::kRmd ? client.Rmd(clip) : ftpwalk::DeleteTree(client, clip);
}

} // namespace

void DefaultKeyFiles(CStringArray &keyFiles)
{
    keyFiles.RemoveAll();
    keyFiles.Add("header");
    keyFiles.Add("ft");
    keyFiles.Add("std");
}

int CountVerifiedKeys(const CStringArray &keyFiles, int copied, const CArray<tagFtpEntry> &source,
                      const CArray<tagFtpEntry> *dest)
{
    // Starts from the number copied, or 0 without a destination listing, so a failed listing never
    // matches a nonempty key list. Each key missing at either end takes one off. So does one over
    // 1000 bytes at the source that is short at the destination: 5000 source bytes with 4800
    // copied fails, since 4800 is below 4900.
    int verified = dest ? copied : 0;
    for (int i = 0; i < keyFiles.GetSize(); ++i) {
        const tagFtpEntry *from = Find(source, keyFiles[i]);
        const tagFtpEntry *to = dest ? Find(*dest, keyFiles[i]) : nullptr;
        if (!from || !to ||
            (from->size > kSmallKeyBytes &&
             static_cast<double>(to->size) < kMinCopiedShare * static_cast<double>(from->size)))
            --verified;
    }
    return verified;
}

int CopyKeyedClip(CFtpClient &source, CFtpClient &dest, const char *clip,
                  const CStringArray &keyFiles, uint32_t budgetMs, KeyedClipRemoval removal,
                  bool *partLeft)
{
    if (partLeft) *partLeft = false;
    // One walk on both: no other user moves either connection out of the clip's directory.
    CFtpClient::Sequence sourceSequence(source);
    if (!sourceSequence) return 0;
    CFtpClient::Sequence destSequence(dest);
    if (!destSequence) return 0;
    if (!source.Cwd(clip)) return 0;
    CArray<tagFtpEntry> entries;
    if (!source.ListDir(nullptr, entries)) {
        source.Cwd("..");
        return 0;
    }
    // A clip lacking any key file, or holding one as a directory, is left alone and the
    // destination is not touched.
    for (int i = 0; i < keyFiles.GetSize(); ++i) {
        const tagFtpEntry *key = Find(entries, keyFiles[i]);
        if (!key || key->type != tagFtpEntry::kFile) {
            source.Cwd("..");
            return 0;
        }
    }

    // Any older copy goes first. Neither removal nor Mkd is checked, because the Cwd after them
    // tells whether the directory is there.
    Remove(dest, clip, removal);
    dest.Mkd(clip);
    if (!dest.Cwd(clip)) {
        source.Cwd("..");
        // The directory may have been made before the destination went away.
        if (partLeft) *partLeft = !dest.IsConnected();
        return 0;
    }
    ftpwalk::CopyBudget budget(budgetMs);
    int copied = 0;
    for (int i = 0; i < keyFiles.GetSize(); ++i) {
        const uint32_t start = plat::GetTickCount();
        // A failed copy stops the key files; because copied counts only successes, the check then
        // falls short.
        if (!source.CopyTo(keyFiles[i], dest, budget.TimeOutMs())) break;
        ++copied;
        budget.Spend(start);
        if (budget.Spent()) break;
    }
    CArray<tagFtpEntry> copies;
    const bool listed = dest.ListDir(nullptr, copies) != 0;
    const int verified = CountVerifiedKeys(keyFiles, copied, entries, listed ? &copies : nullptr);
    const bool ok = verified == keyFiles.GetSize();
    // The other files are copied whatever is left of the budget: a clip told copied has all
    // its files that could be. Once the key files have spent it, each waits as long as the
    // clients' own reply time-out.
    if (ok)
        for (int i = 0; i < entries.GetSize(); ++i)
            if (entries[i].type == tagFtpEntry::kFile && !IsKey(keyFiles, entries[i].name))
                source.CopyTo(entries[i].name, dest, budget.TimeOutMs());
    // Both clients go back up whatever the outcome, so callers find them where they were before
    // the call.
    dest.Cwd("..");
    source.Cwd("..");
    if (!ok) {
        Remove(dest, clip, removal);
        if (partLeft) *partLeft = !dest.IsConnected();
    }
    return ok ? 1 : 0;
}
