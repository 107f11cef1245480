// The telnet shell's session: log-on, the command loop, the command registry, command line
// splitting and list printing.
#include "devext/device/CKestTelnetShell.h"

#include "Kest20/ClassA.h"
#include "Kest20/KestLog.h"
#include "KestLib20/StringConvert.h"
#include "devext/device/NetAddr.h"
#include "devext/services/LogOnThrottle.h"
#include "platform/CTime.h"
#include "platform/TimeSource.h"

#include <cstdlib>

namespace {

// Each log-on buffer holds this many characters plus the terminator, and ReadLine is given this as
// its maximum, so a longer field comes back as too long rather than as a match.
constexpr int kLogOnFieldMax = 32;
// The typed user name is trimmed and upper-cased before it is compared with this, so any letter
// case matches; the password is compared as typed.
constexpr const char *kUserName = "KEST20";
constexpr const char *kPassword = "mrvk73";
// __PrintList splits this width among its columns: with 3 columns each item is left-justified in
// 26 characters (79 / 3).
constexpr int kListWidth = 79;
// Rows per page in __PrintList: after columns × 20 items it waits for a key.
constexpr int kListRows = 20;
// Failed log-ons are logged under this type, log-ons cut off at their bound under the other.
constexpr const char *kLogLogOn = "LOG_TELNET";
constexpr const char *kLogError = "LOG_ERROR";

// The words of a command line: blanks outside double quotes break words; quotes stay in the
// word, except one pair around a whole word.
void SplitCommandLine(const char *line, CStringArray &words)
{
    // The array is emptied first, so a null or empty line leaves no words and GetParamAsString(0)
    // returns its default.
    words.RemoveAll();
    CString word;
    bool quoted = false;
    // Ends the current word: an empty one (from repeated blanks) is dropped, and only a pair of
    // quotes around the whole word is removed. So "\"a b\"" gives a b, while a"b c" stays one word
    // with its quotes.
    auto flush = [&] {
        if (word.IsEmpty()) return;
        const int n = word.GetLength();
        if (n >= 2 && word[0] == '"' && word[n - 1] == '"') word = word.Mid(1, n - 2);
        words.Add(word);
        word.Empty();
    };
    for (const char *p = line ? line : ""; *p; ++p) {
        // The quote toggles before the blank test and is kept in the word, so an unclosed quote
        // makes the rest of the line one word.
        if (*p == '"') quoted = !quoted;
        if (*p == ' ' && !quoted)
            flush();
        else
            word += *p;
    }
    flush();
}

} // namespace

// The log-on and shell hooks start as this object's own __DefOnLogOn and __DefOnDoShell. The
// current class starts at the root, and the throttle starts as the one LogOnThrottle::Process()
// returns.
CKestTelnetShell::CKestTelnetShell(SOCKET s)
    : CTcpSession(s), m_onLogOn(tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnLogOn>(this)),
      m_onDoShell(tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnDoShell>(this)),
      m_pCurrentClass(glGetKestRootRtc()), m_pThrottle(LogOnThrottle::Process())
{
}

void CKestTelnetShell::SetLogOnThrottle(std::shared_ptr<LogOnThrottle> throttle)
{
    // A null throttle puts back the process-wide one, so m_pThrottle is never null when
    // __DefOnLogOn dereferences it.
    m_pThrottle = throttle ? std::move(throttle) : LogOnThrottle::Process();
}

int CKestTelnetShell::DoShell()
{
    // Runs whatever m_onDoShell holds; by default that is the log-on followed by the command loop.
    return m_onDoShell.Call(this);
}

void CKestTelnetShell::SetPrompt(const char *prompt)
{
    // The prompt and the last error are guarded by m_lock, so they may be set from another thread
    // while the loop reads the prompt before each line.
    std::lock_guard<std::mutex> lk(m_lock);
    m_strPrompt = prompt ? prompt : "";
}

CString CKestTelnetShell::GetPrompt()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_strPrompt;
}

void CKestTelnetShell::SetLastError(const char *text)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_strLastError = text ? text : "";
}

CString CKestTelnetShell::GetLastError()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_strLastError;
}

CString CKestTelnetShell::GetParamAsString(int index, const char *def)
{
    // The parameters are the words of the last line given to ExecFunction, with index 0 being the
    // command name. An index out of range gives the default, and a null default gives "".
    if (index >= 0 && index < m_params.GetSize()) return m_params[index];
    return def ? def : "";
}

int CKestTelnetShell::GetParamAsInteger(int index, int def)
{
    // A word that is not a number still gives atoi's 0, not def; def is returned only for a
    // missing index.
    if (index >= 0 && index < m_params.GetSize()) return std::atoi(m_params[index]);
    return def;
}

double CKestTelnetShell::GetParamAsFloat(int index, double def)
{
    // As with integers, a present but unreadable word gets StrToFloat's own fallback of 0.0, not
    // def.
    if (index >= 0 && index < m_params.GetSize()) return StrToFloat(m_params[index], 0.0);
    return def;
}

void CKestTelnetShell::RegisterFunc(CString name, tagOnTelnetNotify notify, void *object)
{
    // Names are kept trimmed and upper-cased, so " quit" and "QUIT" reach the same entry;
    // GetFunction upper-cases the word it looks up to match.
    name.Trim();
    name.MakeUpper();
    notify.pObject = object;
    std::lock_guard<std::mutex> lk(m_lock);
    // An existing name takes the new notify whatever it holds, while a new name is added only when
    // notify.IsComplete() holds.
    for (Command &command : m_commands) {
        if (command.name == name) {
            command.notify = notify;
            return;
        }
    }
    if (notify.IsComplete()) m_commands.push_back({notify, name});
}

int CKestTelnetShell::GetFunction(CString name, tagOnTelnetNotify &notify)
{
    name.MakeUpper();
    std::lock_guard<std::mutex> lk(m_lock);
    for (const Command &command : m_commands) {
        if (command.name == name) {
            notify = command.notify;
            return 1;
        }
    }
    return 0;
}

int CKestTelnetShell::ExecFunction(const char *line)
{
    if (!IsConnected()) return 0;
    // The words are stored in m_params before the handler runs, so handlers read their arguments
    // through the GetParamAs methods.
    SplitCommandLine(line, m_params);
    tagOnTelnetNotify notify;
    if (GetFunction(GetParamAsString(0, ""), notify)) return notify.Call(this);
    // m_onDefault is copied under the lock and called after the lock is released, as GetFunction
    // also does before the found handler runs. A handler may therefore register commands or set
    // the prompt without blocking on m_lock.
    std::unique_lock<std::mutex> lk(m_lock);
    const tagOnTelnetNotify fallback = m_onDefault;
    lk.unlock();
    return fallback.Call(this);
}

int CKestTelnetShell::__DefOnLogOn(CKestTelnetShell *)
{
    uint32_t peer = 0;
    uint16_t port = 0;
    // The peer address is the throttle's key and appears in the log texts.
    Socket().GetPeerName(peer, port);
    // An address that failed before waits its turn before it may try again.
    LogOnThrottle &throttle = *m_pThrottle;
    // A nonzero NextTry makes the session wait through Socket().Pause first; if that pause fails,
    // the log-on fails with 0 before anything is sent.
    if (const uint64_t next = throttle.NextTry(peer); next && !Socket().Pause(next)) return 0;

    char user[kLogOnFieldMax + 1];
    char password[kLogOnFieldMax + 1];
    // A client that never ends its log-on would hold its session (and a server's slot) for
    // ever: past the bound its reads fail, which closes the connection.
    const uint64_t bound = plat::MonotonicNanos() + uint64_t{kLogOnBoundMs} * 1000000;
    Socket().SetRecvDeadline(bound);
    // Before anything is shown, so that the client knows who echoes before it is typed to.
    OfferEcho();
    SendFormat("Welcome to Kest(v2.0)\r\n\r\n");
    SendFormat("UserName:");
    // A failed read gives 0. The password is asked for only after a name was read, with '.' passed
    // as the mask.
    const int named = ReadLine(user, kLogOnFieldMax, 0);
    int read = 0;
    if (named) {
        SendFormat("\r\nPassword:");
        read = ReadLine(password, kLogOnFieldMax, '.');
    }
    // The deadline is cleared so that reads in the command loop have no log-on bound.
    Socket().SetRecvDeadline(0);
    if (!read) {
        // Only a failure at or past the bound is reported as a cut-off; a client that hangs up
        // earlier is not logged.
        if (plat::MonotonicNanos() >= bound) ReportLogOnCutOff(peer);
        return 0;
    }
    CString name(user);
    name.Trim();
    name.MakeUpper();
    // A field longer than its maximum is no match, whatever its first bytes.
    if (named == 1 && read == 1 && name == kUserName && CString(password) == kPassword) {
        throttle.Succeeded(peer);
        return 1;
    }
    // Failed returns how long to hold this session; the address's later tries are delayed through
    // NextTry.
    const uint64_t held = throttle.Failed(peer);
    char from[INET_ADDRSTRLEN];
    IpText(peer, from);
    CString text;
    // The user name is logged untrimmed, as typed; the password is never written to the log.
    text.Format("Telnet log-on failed: user \"%s\" from %s at %s", user, from,
                static_cast<const char *>(CTime::GetCurrentTime().Format("%Y-%m-%d %H:%M:%S")));
    glReportLog(kLogLogOn, text, "");
    // The failed session itself is held for its delay before it closes.
    if (held) Socket().Pause(held);
    return 0;
}

void CKestTelnetShell::ReportLogOnCutOff(uint32_t peer)
{
    char from[INET_ADDRSTRLEN];
    IpText(peer, from);
    CString text;
    text.Format("Telnet log-on from %s not ended within %u s: connection closed", from,
                kLogOnBoundMs / 1000);
    glReportLog(kLogError, text, "");
}

int CKestTelnetShell::ReadField(char *buffer, int max, char mask)
{
    const int read = ReadLine(buffer, max, mask);
    // Only the command loop reads through ReadField; the log-on calls ReadLine directly, so an
    // overlong field there gets no message.
    if (read == kLineTooLong) SendFormat("\r\nLine too long: at most %d characters\r\n", max);
    return read;
}

int CKestTelnetShell::__DefOnDoShell(CKestTelnetShell *)
{
    if (!IsConnected()) return 0;
    // A failed log-on closes the socket and returns 0; otherwise 1 is returned once the loop ends.
    if (!m_onLogOn.Call(this)) {
        CloseSocket();
        return 0;
    }
    char line[kCommandLineMax + 1];
    while (IsConnected()) {
        // The prompt is sent as text: a '%' in it is no format.
        SendFormat("%s", GetPrompt().GetString());
        const int read = ReadField(line, kCommandLineMax, 0);
        // A 0 read ends the session. A too-long line has already been reported by ReadField and is
        // skipped, so only a complete line (1) is run.
        if (!read) break;
        if (read == 1) ExecFunction(line);
    }
    CloseSocket();
    return 1;
}

void CKestTelnetShell::__RegisterKestFunc()
{
    m_res.SetResAddr("/etc/tvx");
    // Each command is bound to this object; a later RegisterFunc with the same name replaces its
    // handler.
    RegisterFunc("QUIT", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdQuit>(this), this);
    RegisterFunc("HELP", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdHelp>(this), this);
    RegisterFunc("LOG", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdLog>(this), this);
    RegisterFunc("RES", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdRes>(this), this);
    RegisterFunc("CLASS", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdClass>(this), this);
    RegisterFunc("AUTOTASK", tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdAutoTask>(this),
                 this);
    std::lock_guard<std::mutex> lk(m_lock);
    // Any first word that matches no registered name runs HELP.
    m_onDefault = tagOnTelnetNotify::Of<&CKestTelnetShell::__DefOnCmdHelp>(this);
}

void CKestTelnetShell::__PrintList(const CStringArray &items, int columns)
{
    // A column count below 1 is taken as 1, which keeps both the width division and the page test
    // defined.
    if (columns < 1) columns = 1;
    const int width = kListWidth / columns;
    CString format;
    // For 3 columns this builds "%-26s"; the '%' goes in through %c so that Format does not read
    // it as a directive.
    format.Format("%c-%ds", '%', width);
    for (int i = 0; i < items.GetSize(); ++i) {
        // A new row begins before every columns-th item, so the list starts with a line break and
        // its last row is left unended.
        if (i % columns == 0) SendFormat("\r\n");
        SendFormat(format, items[i].GetString());
        // After each full page (columns × kListRows items, 60 for 3 columns) it waits for a key; a
        // ReadChar of 0 stops the listing.
        if ((i + 1) % (columns * kListRows) == 0) {
            SendFormat("\r\n--------Press any key to continue\r\n");
            if (!ReadChar()) return;
        }
    }
}
