#include "drivers/sources/ftp/CFtpClient.h"

#include "drivers/sources/ftp/FtpConnState.h"
#include "drivers/sources/ftp/FtpTreeWalk.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kGreetingMs = 100; // the longest wait for the 220 greeting
constexpr int kListenBacklog = 5;

// Telnet's Interrupt Process, and its Synch: IAC sent as urgent data, then Data Mark. A
// server busy with a transfer may read its control connection only on the urgent signal.
constexpr char kTelnetIp[] = {'\xFF', '\xF4'};
constexpr char kTelnetSynch[] = {'\xFF'};
constexpr char kAbortLine[] = "\xF2"
                              "ABOR\r\n";
constexpr int kNoopDone = 200;

// The command as the hooks show it: never a password.
CString Shown(const CString &command)
{
    return command.Left(5).CompareNoCase("PASS ") == 0 ? CString("PASS ****") : command;
}

uint32_t ReaderProc(const std::shared_ptr<tagFtpConnState> &state)
{
    state->replyEvent.Reset();
    state->hasEvent = true;
    CString line;
    while (state->control.IsOpen()) {
        if (state->control.ReadLine(line) < 0) break;
        FtpReplyParser::Outcome outcome;
        {
            std::lock_guard<CDataLock> lk(state->lock);
            outcome = state->replies.Feed(line);
        }
        if (outcome.received) state->CallHook(&tagFtpConnState::received, outcome.receivedText);
        if (outcome.discarded) state->CallHook(&tagFtpConnState::discarded, outcome.discardedText);
        if (outcome.completed) state->replyEvent.Set();
        if (outcome.greeted || outcome.completed) state->greeted.Set();
    }
    {
        std::lock_guard<CDataLock> lk(state->lock);
        state->replies.AddLost();
    }
    // A command waiting now gets the lost connection at once.
    state->replyEvent.Set();
    state->greeted.Set();
    return 0;
}
} // namespace

CFtpClient::Sequence::Sequence(CFtpClient &client)
    : m_state(client.m_pState), m_held(m_state->commandLock.Take(kLockWaitMs))
{
}

CFtpClient::Sequence::~Sequence()
{
    if (m_held) m_state->commandLock.Give();
}

CFtpClient::CFtpClient() : m_pState(std::make_shared<tagFtpConnState>())
{
    m_pState->defaultTimeOut = kDefaultTimeOutMs;
}

CFtpClient::~CFtpClient()
{
    Close();
    SetHooks({}, {}, {});
    std::lock_guard<std::mutex> connecting(m_pState->connectLock);
    StopReader();
    std::lock_guard<CDataLock> lk(m_pState->lock);
    m_pState->replies.Clear();
}

void CFtpClient::SetDefaultTimeOut(uint32_t ms)
{
    m_pState->defaultTimeOut = ms ? ms : kDefaultTimeOutMs;
}

void CFtpClient::SetHooks(TextHook received, TextHook discarded, TextHook sent)
{
    std::lock_guard<std::mutex> lk(m_pState->hookLock);
    m_pState->received = std::move(received);
    m_pState->discarded = std::move(discarded);
    m_pState->sent = std::move(sent);
}

void CFtpClient::StartReader()
{
    if (m_pState->reader.IsRunning()) return;
    m_pState->reader.Close();
    m_pState->reader = plat::Thread::Start([state = m_pState] { return ReaderProc(state); });
}

void CFtpClient::StopReader()
{
    m_pState->reader.StopWithin(kReaderStopMs, 0);
    m_pState->reader.Close();
}

int CFtpClient::Login()
{
    tagFtpConnState &state = *m_pState;
    // One log-on at a time: a second caller waits and finds the first one's connection.
    std::lock_guard<std::mutex> connecting(state.connectLock);
    if (state.control.IsOpen()) return 1;
    // A reader of an earlier connection is leaving: let it finish before a new one starts,
    // so that its lost-connection reply cannot answer the new log-on.
    StopReader();
    state.control.Create(true);
    const uint16_t port = static_cast<uint16_t>(m_Url.port < 1 ? 21 : m_Url.port);
    if (state.control.Connect(m_Url.host, port) != 0) {
        state.control.Close();
        return 0;
    }
    {
        std::lock_guard<CDataLock> lk(state.lock);
        state.replies.Clear();
    }
    state.workDir.Reset();
    state.greeted.Reset();
    StartReader();
    state.greeted.Wait(kGreetingMs);
    // 230 to USER logs on without a password.
    if (Command(ReplyClass::kDone, "USER " + m_Url.user) ||
        Command(ReplyClass::kDone, "PASS " + m_Url.password))
        return 1;
    state.control.Close();
    StopReader();
    return 0;
}

int CFtpClient::Close()
{
    tagFtpConnState &state = *m_pState;
    if (state.hasEvent) state.replyEvent.Set();
    state.commandLock.held = 0;
    if (!state.control.IsOpen()) return 1;
    state.CallHook(&tagFtpConnState::sent, "QUIT");
    state.control.Send("QUIT\r\n", 6);
    state.control.Close();
    // The reader ends on the closed socket; a log-on in progress fails at once on it and is
    // waited for.
    std::lock_guard<std::mutex> connecting(state.connectLock);
    StopReader();
    return 1;
}

int CFtpClient::IsConnected() const
{
    return m_pState->control.IsOpen() ? 1 : 0;
}

int CFtpClient::IsBusy() const
{
    return m_pState->commandLock.held.load();
}

int CFtpClient::SendCommand(const char *command, CString *reply, uint32_t timeOutMs, bool takeLock)
{
    if (!takeLock) return Exchange(command, reply, timeOutMs);
    Sequence sequence(*this);
    if (!sequence) {
        plat::SetLastError(0);
        return 0;
    }
    return Exchange(command, reply, timeOutMs);
}

int CFtpClient::Exchange(const char *command, CString *reply, uint32_t timeOutMs)
{
    int code = 0;
    if (m_pState->control.IsOpen()) {
        // Only a new command throws unread replies away: a final reply collected by a null
        // command may have come already.
        if (command) Post(command);
        code = WaitReply(reply, timeOutMs);
    }
    plat::SetLastError(static_cast<uint32_t>(code));
    return code;
}

void CFtpClient::Post(const char *command)
{
    tagFtpConnState &state = *m_pState;
    if (state.hasEvent) state.replyEvent.Reset();
    std::vector<CString> dropped;
    {
        std::lock_guard<CDataLock> lk(state.lock);
        dropped = state.replies.Clear();
    }
    for (const CString &text : dropped) state.CallHook(&tagFtpConnState::discarded, text);
    const CString text(command);
    state.CallHook(&tagFtpConnState::sent, Shown(text));
    const CString line = text + "\r\n";
    state.control.Send(line.GetString(), line.GetLength());
}

int CFtpClient::WaitReply(CString *reply, uint32_t timeOutMs)
{
    return WaitReplyOr(reply, timeOutMs, nullptr);
}

int CFtpClient::WaitReplyOr(CString *reply, uint32_t timeOutMs, const plat::Event *cancel)
{
    tagFtpConnState &state = *m_pState;
    const uint32_t wait = timeOutMs ? timeOutMs : state.defaultTimeOut.load();
    for (;;) {
        tagFtpReply taken;
        bool got = false;
        {
            std::lock_guard<CDataLock> lk(state.lock);
            got = state.replies.Take(taken);
        }
        if (got && taken.code != 0) {
            if (reply) *reply = taken.text;
            return taken.code;
        }
        if (!state.hasEvent) return 0;
        const uint32_t woken = cancel ? plat::WaitForAny({&state.replyEvent, cancel}, wait)
                                      : state.replyEvent.Wait(wait);
        if (woken != plat::WAIT_OBJECT_0) return 0;
    }
}

int CFtpClient::Command(ReplyClass ok, const CString &command, CString *reply)
{
    return Succeeded(SendCommand(command, reply, 0, true), ok) ? 1 : 0;
}

// RFC 959 lets a server answer with any reply of the class: CDUP with 200 or 250, PASS with
// 230 or 202, a transfer's start with 125 or 150.
int CFtpClient::User(const char *name)
{
    return Command(ReplyClass::kMore, CString("USER ") + name);
}
int CFtpClient::Pass(const char *password)
{
    return Command(ReplyClass::kDone, CString("PASS ") + password);
}
int CFtpClient::Cwd(const char *dir)
{
    if (!Command(ReplyClass::kDone, CString("CWD ") + dir)) return 0;
    m_pState->workDir.Change(dir);
    return 1;
}
int CFtpClient::Cdup()
{
    if (!Command(ReplyClass::kDone, "CDUP")) return 0;
    m_pState->workDir.Change("..");
    return 1;
}
int CFtpClient::Mkd(const char *dir)
{
    return Command(ReplyClass::kDone, CString("MKD ") + dir);
}
int CFtpClient::Rmd(const char *dir)
{
    return Command(ReplyClass::kDone, CString("RMD ") + dir);
}
int CFtpClient::Dele(const char *file)
{
    return Command(ReplyClass::kDone, CString("DELE ") + file);
}
int CFtpClient::Rnfr(const char *name)
{
    return Command(ReplyClass::kMore, CString("RNFR ") + name);
}
int CFtpClient::Rnto(const char *name)
{
    return Command(ReplyClass::kDone, CString("RNTO ") + name);
}
int CFtpClient::Type(char type)
{
    CString command;
    command.Format("TYPE %c", type);
    return Command(ReplyClass::kDone, command);
}
int CFtpClient::Rest(int32_t offset)
{
    CString command;
    command.Format("REST %d", offset);
    return Command(ReplyClass::kMore, command);
}
int CFtpClient::Noop()
{
    return Command(ReplyClass::kDone, "NOOP");
}
int CFtpClient::Retr(const char *file)
{
    return Command(ReplyClass::kStarted, CString("RETR ") + file);
}
int CFtpClient::Stor(const char *file)
{
    return Command(ReplyClass::kStarted, CString("STOR ") + file);
}

int CFtpClient::Rename(const char *from, const char *to)
{
    Sequence sequence(*this);
    return sequence && Rnfr(from) && Rnto(to) ? 1 : 0;
}

int CFtpClient::Pwd(CString &dir)
{
    CString reply;
    if (!Command(ReplyClass::kDone, "PWD", &reply)) return 0;
    const int first = reply.Find('"');
    if (first < 0) return 0;
    const int second = reply.Find('"', first + 1);
    dir = second < 0 ? reply.Mid(first + 1) : reply.Mid(first + 1, second - first - 1);
    return 1;
}

int CFtpClient::Pasv(tagFtpHostPort &hostPort)
{
    CString reply;
    if (!Command(ReplyClass::kDone, "PASV", &reply)) return 0;
    return ParsePasvReply(reply, hostPort) ? 1 : 0;
}

int CFtpClient::Port(const tagFtpHostPort &hp)
{
    CString command;
    command.Format("PORT %d,%d,%d,%d,%d,%d", hp.h[0], hp.h[1], hp.h[2], hp.h[3], hp.port / 256,
                   hp.port % 256);
    return Command(ReplyClass::kDone, command);
}

int CFtpClient::List(const char *path, CStringArray &lines, bool namesOnly)
{
    tagFtpConnState &state = *m_pState;
    const bool hasPath = path && *path;
    lines.RemoveAll();
    Sequence sequence(*this);
    if (!sequence) return 0;
    Type('A');
    Rest(0);

    const auto port = std::make_shared<CFtpDataPort>();
    if (port->Listener().Bind(INADDR_ANY, 0) != 0 || port->Listener().Listen(kListenBacklog) != 0)
        return 0;
    uint32_t ip = 0, listenIp = 0;
    tagFtpHostPort offer;
    if (state.control.GetSockName(ip, offer.port) != 0 ||
        port->Listener().GetSockName(listenIp, offer.port) != 0)
        return 0;
    std::memcpy(offer.h, &ip, sizeof offer.h); // network order: as written

    if (!Port(offer)) return 0;
    CString command = namesOnly ? "NLST" : "LIST";
    if (hasPath) command += CString(" ") + path;
    if (!Command(ReplyClass::kStarted, command)) return 0;

    // The server may never connect or stop sending: the guard closes the port after a
    // silence of the bound, which ends the accept or the read.
    FtpIdleGuard idle(port, state.defaultTimeOut);
    uint32_t peerIp = 0;
    uint16_t peerPort = 0;
    const SOCKET s = port->Listener().Accept(peerIp, peerPort);
    if (s == INVALID_SOCKET) {
        // The listing's final reply is still to come: it must not answer a later command.
        SendAbort();
        Resync();
        return 0;
    }
    CTcpSocket *data = port->Adopt(s);
    CString line;
    while (data->ReadLine(line) >= 0) {
        lines.Add(line);
        idle.Kick();
    }
    port->Close();
    if (idle.Expired()) {
        SendAbort();
        Resync();
        return 0;
    }
    return Succeeded(SendCommand(nullptr, nullptr, 0, true), ReplyClass::kDone) ? 1 : 0;
}

int CFtpClient::ListDir(const char *path, CArray<tagFtpEntry> &entries)
{
    entries.RemoveAll();
    CStringArray lines;
    if (!List(path, lines, false)) return 0;
    for (int i = 0; i < lines.GetSize(); ++i) {
        tagFtpEntry entry;
        if (!ParseListLine(lines[i], entry) || entry.name == "." || entry.name == "..") continue;
        entries.Add(entry);
    }
    return 1;
}

int CFtpClient::ListSubDirs(const char *path, CArray<tagFtpEntry> &dirs)
{
    dirs.RemoveAll();
    CArray<tagFtpEntry> entries;
    if (!ListDir(path, entries)) return 0;
    for (int i = 0; i < entries.GetSize(); ++i)
        if (entries[i].type == tagFtpEntry::kDir) dirs.Add(entries[i]);
    return 1;
}

int CFtpClient::ListSubDirNames(const char *path, CStringArray &names)
{
    names.RemoveAll();
    CArray<tagFtpEntry> dirs;
    if (!ListSubDirs(path, dirs)) return 0;
    for (int i = 0; i < dirs.GetSize(); ++i) names.Add(dirs[i].name);
    return 1;
}

int CFtpClient::CopyTo(const char *file, CFtpClient &dest, uint32_t timeOutMs,
                       const plat::Event *cancel, bool *partLeft)
{
    if (partLeft) *partLeft = false;
    if (!IsConnected() || !dest.IsConnected()) return 0;
    // Both held from the transfer type on: another user's listing would set ASCII between.
    Sequence sourceSequence(*this);
    if (!sourceSequence) return 0;
    Sequence destSequence(dest);
    if (!destSequence || !dest.Type('I') || !Type('I')) return 0;
    bool ok = false, left = false;
    const int destCode = CopyLocked(file, dest, timeOutMs, cancel, ok, left);
    if (partLeft) *partLeft = left;
    plat::SetLastError(ok ? 0 : static_cast<uint32_t>(destCode));
    return ok ? 1 : 0;
}

int CFtpClient::ListTree(const char *path, CArray<tagFtpEntry> &files, CStringArray &dirs)
{
    return ftpwalk::ListTree(*this, path, files, dirs);
}

int CFtpClient::GetDirSize(const char *dir, int64_t &bytes, int32_t &files)
{
    return ftpwalk::GetDirSize(*this, dir, bytes, files);
}

int CFtpClient::DeleteTree(const char *name)
{
    return ftpwalk::DeleteTree(*this, name);
}

int CFtpClient::CopyDirTo(const char *dir, CFtpClient &dest, uint32_t budgetMs, int64_t leastBytes,
                          bool *partLeft)
{
    return ftpwalk::CopyDirTo(*this, dir, dest, budgetMs, leastBytes, partLeft);
}

int CFtpClient::CopyLocked(const char *file, CFtpClient &dest, uint32_t timeOutMs,
                           const plat::Event *cancel, bool &ok, bool &partLeft)
{
    ok = false;
    partLeft = false;
    tagFtpHostPort source;
    if (!Pasv(source) || !dest.Port(source) || !dest.Stor(file)) return 0;
    // From here on the destination has opened the file and waits for its data: a copy that
    // fails stops both transfers and removes what was written.
    if (!Retr(file)) {
        partLeft = !GiveUpCopy(file, dest);
        return 0;
    }
    const int destCode = dest.WaitReplyOr(nullptr, timeOutMs, cancel);
    ok = Succeeded(destCode, ReplyClass::kDone) &&
         Succeeded(WaitReplyOr(nullptr, timeOutMs, cancel), ReplyClass::kDone);
    if (!ok) partLeft = !GiveUpCopy(file, dest);
    return destCode;
}

bool CFtpClient::GiveUpCopy(const char *file, CFtpClient &dest)
{
    SendAbort();
    dest.SendAbort();
    // Both are brought back in step at once: a server that does not hear an abort while its
    // transfer runs (vsftpd as it ships) costs one bound, not one for each side.
    const uint32_t start = plat::GetTickCount();
    BeginResync();
    dest.BeginResync();
    EndResync(start);
    // The file the destination opened goes in any case: over a connection made anew, where
    // the old one stood, when the old one did not answer and was closed.
    if (!dest.EndResync(start) && !dest.Reconnect()) return false;
    return Answered(dest.SendCommand(CString("DELE ") + file, nullptr, 0, true));
}

int CFtpClient::Reconnect()
{
    const CString dir = m_pState->workDir.Path();
    if (!Login()) return 0;
    if (dir.IsEmpty() || Cwd(dir)) return 1;
    // Relative names would reach the wrong files from anywhere else.
    Close();
    return 0;
}

void CFtpClient::SendAbort()
{
    tagFtpConnState &state = *m_pState;
    if (!state.control.IsOpen()) return;
    state.CallHook(&tagFtpConnState::sent, "ABOR");
    state.control.Send(kTelnetIp, sizeof kTelnetIp);
    state.control.SendUrgent(kTelnetSynch, sizeof kTelnetSynch);
    state.control.Send(kAbortLine, sizeof kAbortLine - 1);
}

bool CFtpClient::Resync()
{
    const uint32_t start = plat::GetTickCount();
    BeginResync();
    return EndResync(start);
}

// The aborted transfer's final reply and the abort's own may come in any number (426 then
// 226, 225 alone, a late 226 first): a NOOP sent behind them is answered only after them, and
// its 200 is the point from which replies belong to commands again.
void CFtpClient::BeginResync()
{
    if (m_pState->control.IsOpen()) Post("NOOP");
}

bool CFtpClient::EndResync(uint32_t start)
{
    // A server that does not answer in time is left: a reply it sends later must not answer
    // the next command.
    const uint32_t bound = m_pState->defaultTimeOut.load();
    for (;;) {
        const uint32_t spent = plat::TickElapsed(start);
        const int code =
            spent < bound && m_pState->control.IsOpen() ? WaitReply(nullptr, bound - spent) : 0;
        if (code == kNoopDone) return true;
        if (code == 0 || code == FtpReplyParser::kLostCode) {
            Close();
            return false;
        }
    }
}
