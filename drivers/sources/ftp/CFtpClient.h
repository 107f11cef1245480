// An FTP client (RFC 959) on one control connection: a reader thread files every reply line
// into a queue of complete replies, a command lock lets one command or command sequence run at
// a time, listings come over active-mode data connections (the client listens, the server
// connects), and files are copied from one server straight to another (the destination
// connects to the source's passive port; no data passes through this process). The walks of
// a directory tree over a client are in FtpTreeWalk.h; the client offers them as its own.
#pragma once

#include "KestLib20/tagURL.h"
#include "drivers/KsOvra20Api.h"
#include "drivers/sources/ftp/FtpReply.h"
#include "platform/Collections.h"
#include "platform/String.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <memory>

struct tagFtpConnState;

class KSOVRA20_API CFtpClient {
public:
    // Waits for replies given 0, and the bound on a silent data connection.
    static constexpr uint32_t kDefaultTimeOutMs = 10000;
    // How long an operation waits for the command lock.
    static constexpr uint32_t kLockWaitMs = 500;
    // How long a close waits for the reader thread before giving it up.
    static constexpr uint32_t kReaderStopMs = 1000;

    using TextHook = std::function<void(const CString &text)>;

    // Holds the client's command lock for a command sequence run on this thread: every
    // command this thread sends on the client meanwhile is a step of it, and no other
    // thread's command comes between them. Taken within kLockWaitMs, or not at all.
    class KSOVRA20_API Sequence {
    public:
        explicit Sequence(CFtpClient &client);
        ~Sequence();
        Sequence(const Sequence &) = delete;
        Sequence &operator=(const Sequence &) = delete;
        explicit operator bool() const { return m_held; }

    private:
        std::shared_ptr<tagFtpConnState> m_state;
        bool m_held;
    };

    CFtpClient();
    ~CFtpClient();
    CFtpClient(const CFtpClient &) = delete;
    CFtpClient &operator=(const CFtpClient &) = delete;

    // The hooks, called with: every reply line of 4 or more characters (on the reader
    // thread); every line not taken as a reply and every unread reply thrown away; every
    // command just before it is sent (a password shows as "PASS ****"). A hook being called
    // ends before a replacement returns.
    template <class T>
    void SetHooks(T *owner, void (T::*received)(const CString &),
                  void (T::*discarded)(const CString &), void (T::*sent)(const CString &))
    {
        SetHooks(Bind(owner, received), Bind(owner, discarded), Bind(owner, sent));
    }
    void SetHooks(TextHook received, TextHook discarded, TextHook sent);

    // The server the client logs on to: host, port (21 below 1), user and password; the path
    // and query are kept with them, not used. Set before the log-on.
    const tagURL &GetUrl() const { return m_Url; }
    void SetUrl(const tagURL &url) { m_Url = url; }

    // The wait of every reply wait given 0 and the bound on a silent data connection
    // (kDefaultTimeOutMs unless set).
    void SetDefaultTimeOut(uint32_t ms);

    // Connects and logs on (1); 1 at once while connected.
    int Login();
    // Sends QUIT without waiting, closes the connection, ends the reader. 1.
    int Close();
    int IsConnected() const;
    // 1 while a command or sequence of this client holds its command lock.
    int IsBusy() const;

    // Sends the command (none: only waits) and waits for the first complete reply: its code,
    // 0 when none came or the client is not connected; also the thread's last error.
    int SendCommand(const char *command, CString *reply, uint32_t timeOutMs, bool takeLock);
    // The oldest complete reply's code (and text), waiting up to the time-out for one; 0 when
    // none came.
    int WaitReply(CString *reply, uint32_t timeOutMs);

    // Single commands; 1 when the server gave a success reply.
    int User(const char *name);
    int Pass(const char *password);
    int Cwd(const char *dir);
    int Cdup();
    int Mkd(const char *dir);
    int Rmd(const char *dir);
    int Dele(const char *file);
    int Rnfr(const char *name);
    int Rnto(const char *name);
    // RNFR then RNTO, one command sequence.
    int Rename(const char *from, const char *to);
    int Type(char type);
    int Rest(int32_t offset);
    int Noop();
    int Pwd(CString &dir);
    // The steps of a copy, which CopyTo runs on both clients while it holds both their locks.
    int Pasv(tagFtpHostPort &hostPort);
    int Port(const tagFtpHostPort &hostPort);
    int Retr(const char *file);
    int Stor(const char *file);

    // One listing (LIST, or NLST with namesOnly) of the path (null or empty: the current
    // directory): 1 when it ended with 226; the lines read stay in `lines` either way.
    int List(const char *path, CStringArray &lines, bool namesOnly);
    // The parsed entries of a listing, without "." and "..".
    int ListDir(const char *path, CArray<tagFtpEntry> &entries);
    int ListSubDirs(const char *path, CArray<tagFtpEntry> &dirs);
    int ListSubDirNames(const char *path, CStringArray &names);
    // Copies the file from this client's server to the destination's under the same name,
    // waiting up to the time-out for each final reply (or until `cancel` is set). A copy that
    // fails once the destination has opened the file aborts both transfers, leaves both
    // connections in step (or closes one that does not answer the abort within the default
    // time-out) and removes the file at the destination: when its connection was closed, over
    // a new one, which is left logged on in the directory the old one stood in. `partLeft`,
    // when given, tells whether the destination may still hold a part that could not be
    // removed (it could not be reached).
    int CopyTo(const char *file, CFtpClient &dest, uint32_t timeOutMs,
               const plat::Event *cancel = nullptr, bool *partLeft = nullptr);

    // The walks of a directory tree (FtpTreeWalk.h) over this client.
    int ListTree(const char *path, CArray<tagFtpEntry> &files, CStringArray &dirs);
    int GetDirSize(const char *dir, int64_t &bytes, int32_t &files);
    int DeleteTree(const char *name);
    int CopyDirTo(const char *dir, CFtpClient &dest, uint32_t budgetMs, int64_t leastBytes = 0,
                  bool *partLeft = nullptr);

private:
    // The class of reply (its first digit) that means a command did what it was sent for.
    enum class ReplyClass { kStarted = 1, kDone = 2, kMore = 3 };
    static bool Succeeded(int code, ReplyClass ok) { return code / 100 == static_cast<int>(ok); }
    // Whether the server answered at all (no time-out, no lost connection).
    static bool Answered(int code) { return code != 0 && code != FtpReplyParser::kLostCode; }

    template <class T> static TextHook Bind(T *owner, void (T::*fn)(const CString &))
    {
        if (!owner || !fn) return {};
        return [owner, fn](const CString &text) { (owner->*fn)(text); };
    }

    // Sends one command (a step of this thread's sequence, or a sequence of its own): 1 when
    // the reply is of the class `ok`.
    int Command(ReplyClass ok, const CString &command, CString *reply = nullptr);
    // WaitReply that also ends, with 0, once `cancel` (when given) is set.
    int WaitReplyOr(CString *reply, uint32_t timeOutMs, const plat::Event *cancel);
    // SendCommand's work, whether the lock is held or not.
    int Exchange(const char *command, CString *reply, uint32_t timeOutMs);
    // Throws the unread replies away and sends the command, without waiting.
    void Post(const char *command);
    // Under the caller's lock, after the connection was closed: a new one, logged on and in
    // the directory the old one stood in. 0 (and closed) when either fails.
    int Reconnect();
    void StartReader();
    void StopReader();
    // The file copy once both command locks are held: the destination's final reply code
    // (0 before it), with `ok` set when every step succeeded and `partLeft` when the
    // destination opened the file and its removal could not run.
    int CopyLocked(const char *file, CFtpClient &dest, uint32_t timeOutMs,
                   const plat::Event *cancel, bool &ok, bool &partLeft);
    // Stops a copy under way on both servers and removes the file at the destination: false
    // when the destination could not be reached to remove it.
    bool GiveUpCopy(const char *file, CFtpClient &dest);
    // ABOR behind the telnet IP and Synch, without waiting.
    void SendAbort();
    // Drops every reply up to a NOOP's, within the default time-out; closes the connection
    // and returns false when that does not come. In two halves, so that two connections are
    // brought back in step at once: the NOOP, then the wait, bounded from `start` (ticks).
    bool Resync();
    void BeginResync();
    bool EndResync(uint32_t start);

    tagURL m_Url;
    std::shared_ptr<tagFtpConnState> m_pState;
};
