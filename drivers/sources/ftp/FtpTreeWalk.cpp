#include "drivers/sources/ftp/FtpTreeWalk.h"

#include "platform/TimeSource.h"

#include <deque>
#include <vector>

namespace ftpwalk {

namespace {

// Whether the server answered at all (no time-out, no lost connection).
bool Answered(int code)
{
    return code != 0 && code != FtpReplyParser::kLostCode;
}

// The names of a path's levels, without empty ones.
std::vector<CString> SplitPath(const CString &path)
{
    std::vector<CString> levels;
    int from = 0;
    while (from <= path.GetLength()) {
        int slash = path.Find('/', from);
        if (slash < 0) slash = path.GetLength();
        if (slash > from) levels.push_back(path.Mid(from, slash - from));
        from = slash + 1;
    }
    return levels;
}

CString JoinPath(const CString &dir, const CString &name)
{
    if (dir.IsEmpty() || dir[dir.GetLength() - 1] == '/') return dir + name;
    return dir + "/" + name;
}

// The entries of the directory, listed from inside it (servers read the argument of a LIST
// each their own way: pure-ftpd takes the words of a name with blanks for names of their
// own); the connection is taken back to where it stood, 0 when it cannot be.
int ListInside(CFtpClient &client, const CString &dir, const CString &home,
               CArray<tagFtpEntry> &entries)
{
    entries.RemoveAll();
    if (dir.IsEmpty()) return client.ListDir(nullptr, entries);
    if (!client.Cwd(dir)) return 0;
    const int listed = client.ListDir(nullptr, entries);
    if (!home.IsEmpty()) return client.Cwd(home) ? listed : 0;
    // A relative path is left by going up once for each level it went down.
    for (const CString &level : SplitPath(dir))
        if (level != "." && !client.Cwd("..")) return 0;
    return listed;
}

// Deletes the files, then removes the directories (parents listed before their children),
// refusals ignored: false when a removal got no answer.
bool RemoveMade(CFtpClient &client, const CStringArray &files, const CStringArray &dirs)
{
    bool answered = true;
    for (int i = 0; i < files.GetSize(); ++i)
        answered &= Answered(client.SendCommand(CString("DELE ") + files[i], nullptr, 0, true));
    // Listed parents first: taken away in reverse, children go before their parents.
    for (int i = dirs.GetSize(); i-- > 0;)
        answered &= Answered(client.SendCommand(CString("RMD ") + dirs[i], nullptr, 0, true));
    return answered;
}

} // namespace

int ListTree(CFtpClient &client, const char *path, CArray<tagFtpEntry> &files, CStringArray &dirs)
{
    CString start(path);
    while (start.Replace("//", "/") > 0) {
    }
    files.RemoveAll();
    dirs.RemoveAll();
    CFtpClient::Sequence sequence(client);
    if (!sequence) return 0;
    // The paths of an absolute walk are absolute too: it comes back to where it stood by name.
    CString home;
    if (start.Left(1) == "/" && !client.Pwd(home)) return 0;
    std::deque<CString> queue{start};
    while (!queue.empty()) {
        const CString dir = queue.front();
        queue.pop_front();
        CArray<tagFtpEntry> entries;
        if (!ListInside(client, dir, home, entries)) return 0;
        dirs.Add(dir);
        for (int i = 0; i < entries.GetSize(); ++i) {
            tagFtpEntry entry = entries[i];
            if (entry.type == tagFtpEntry::kDir) {
                queue.push_back(JoinPath(dir, entry.name));
            } else {
                entry.directory = dir;
                files.Add(entry);
            }
        }
    }
    return 1;
}

int GetDirSize(CFtpClient &client, const char *dir, int64_t &bytes, int32_t &files)
{
    bytes = 0;
    files = 0;
    CFtpClient::Sequence sequence(client);
    if (!sequence) return 0;
    if (!client.Cwd(dir)) return 1;
    CArray<tagFtpEntry> entries;
    if (!client.ListDir(nullptr, entries)) {
        client.Cwd("..");
        return 0;
    }
    bool failed = false;
    for (int i = 0; i < entries.GetSize(); ++i) {
        const tagFtpEntry &entry = entries[i];
        if (entry.type != tagFtpEntry::kDir) {
            bytes += entry.size;
            ++files;
            continue;
        }
        int64_t subBytes = 0;
        int32_t subFiles = 0;
        if (GetDirSize(client, entry.name, subBytes, subFiles)) {
            bytes += subBytes;
            files += subFiles;
        } else {
            failed = true;
        }
    }
    client.Cwd("..");
    return failed ? 0 : 1;
}

int DeleteTree(CFtpClient &client, const char *name)
{
    CFtpClient::Sequence sequence(client);
    if (!sequence) return 0;
    if (!client.Cwd(name)) return client.Dele(name);
    CArray<tagFtpEntry> entries;
    if (!client.ListDir(nullptr, entries)) {
        client.Cwd("..");
        return 0;
    }
    bool failed = false;
    for (int i = 0; i < entries.GetSize(); ++i)
        if (entries[i].type != tagFtpEntry::kDir && !client.Dele(entries[i].name)) failed = true;
    for (int i = 0; i < entries.GetSize(); ++i)
        if (entries[i].type == tagFtpEntry::kDir && !DeleteTree(client, entries[i].name))
            failed = true;
    if (!client.Cwd("..")) failed = true;
    if (!client.Rmd(name)) failed = true;
    return failed ? 0 : 1;
}

int CopyDirTo(CFtpClient &source, const char *dir, CFtpClient &dest, uint32_t budgetMs,
              int64_t leastBytes, bool *partLeft)
{
    if (partLeft) *partLeft = false;
    if (!source.IsConnected() || !dest.IsConnected()) return 0;
    CFtpClient::Sequence sourceSequence(source);
    if (!sourceSequence) return 0;
    CFtpClient::Sequence destSequence(dest);
    if (!destSequence) return 0;
    CArray<tagFtpEntry> files;
    CStringArray dirs;
    if (!ListTree(source, dir, files, dirs)) return 0;
    // What the copy makes at the destination is noted: a copy that does not complete takes it
    // away again, so that part of a tree never passes there for the whole.
    CStringArray made, copied;
    for (int i = 0; i < dirs.GetSize(); ++i)
        if (dest.Mkd(dirs[i])) made.Add(dirs[i]);
    CopyBudget budget(budgetMs);
    bool complete = true, fileLeft = false;
    int64_t moved = 0;
    for (int i = 0; complete && i < files.GetSize(); ++i) {
        const CString path = files[i].directory + "/" + files[i].name;
        const uint32_t start = plat::GetTickCount();
        // A file that fails decides the copy: the rest would only be taken away again.
        if (!source.CopyTo(path, dest, budget.TimeOutMs(), nullptr, &fileLeft)) {
            complete = false;
            break;
        }
        copied.Add(path);
        moved += files[i].size;
        budget.Spend(start);
        // A budget spent with files left cuts the copy short.
        if (budget.Spent()) complete = i + 1 == files.GetSize();
    }
    // A listing that showed less than the tree holds copied only part of it.
    if (complete && moved >= leastBytes) return 1;
    const bool removed = RemoveMade(dest, copied, made);
    if (partLeft) *partLeft = fileLeft || !removed;
    return 0;
}

} // namespace ftpwalk
