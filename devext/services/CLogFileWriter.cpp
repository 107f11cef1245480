/*
 * Buffers log lines in memory and appends them to one file per two-hour window, named from the
 * base set by Open; a new file first gets a header and a block of process information. AddLine and
 * AddLines queue lines under the writer's lock and call Flush(0), which writes only once the flush
 * interval has passed or more than kFlushLines lines wait. The destructor forces a flush. Flush
 * takes the pending lines under the writer lock but writes them under m_flushLock only, so queuing
 * is not held up by file writes. Each flush that is due then calls Purge, which deletes old files
 * sharing the base's prefix at most once per three whole hours.
 */
#include "devext/services/CLogFileWriter.h"

#include "Kest20/CClock.h"
#include "Kest20/FrameworkTime.h"
#include "KestLib20/FilePath.h"
#include "devext/services/CStrings.h"
#include "devext/services/ModulePath.h"
#include "devext/services/ProcessInfo.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace {

// The hours are whole hours from integer division, so a purge needs three full hours since the
// last one: 2 h 59 min still counts as 2.
constexpr uint32_t kPurgeHours = 2; // more whole hours than this between purges
using fwtime::kUnitsPerDay;
constexpr const char *kLongTimeFormat = "%A, %B %d, %Y  %H:%M:%S";

// Local time of a UTC file time in the header's long form.
CString LongLocalTime(const CFileTime &time)
{
    tm local{};
    time.Get(local);
    char text[128] = {};
    std::strftime(text, sizeof text, kLongTimeFormat, &local);
    return text;
}

CString EnvOr(const char *name, const char *fallback)
{
    std::string value;
    // The first variable counts only when it is set and non-empty, while the fallback counts when
    // set even if empty. If neither is set the result is an empty CString; for example, an unset
    // USERNAME with USER set gives USER.
    if (plat::GetEnv(name, &value) && !value.empty()) return CString(value);
    if (fallback && plat::GetEnv(fallback, &value)) return CString(value);
    return CString();
}

CString ComputerName()
{
    CString name = EnvOr("COMPUTERNAME", nullptr);
    std::string host;
    // The host name is used only when COMPUTERNAME is unset or empty.
    if (name.IsEmpty() && plat::GetHostName(&host)) name = CString(host);
    return name;
}

// Holds the writer's own Lock/Unlock for one scope, so every early return releases it.
class CWriterLock {
public:
    explicit CWriterLock(CLogFileWriter &writer) : m_writer(writer) { m_writer.Lock(); }
    ~CWriterLock() { m_writer.Unlock(); }
    CWriterLock(const CWriterLock &) = delete;
    CWriterLock &operator=(const CWriterLock &) = delete;

private:
    CLogFileWriter &m_writer;
};

} // namespace

CLogFileWriter::~CLogFileWriter()
{
    // Forced, so pending lines reach the file however recently the last flush ran.
    Flush(1);
}

void CLogFileWriter::Open(const char *base, const char *type)
{
    CWriterLock guard(*this);
    m_strBase = base;
    m_strType = type;
    // No title (every type) is plain too: only a wildcard or a list writes the type.
    m_bPlainTitle = m_strType.FindOneOf("*;? ") < 0;
    // File names built later use the base as MakeModulePath leaves it.
    MakeModulePath(m_strBase);
}

CString CLogFileWriter::FileNameAt(int64_t fileTime) const
{
    plat::SYSTEMTIME local{};
    CFileTime(fileTime).Get(local);
    CString name;
    // Two-digit year, month and day, then the hour rounded down to an even number, so hours 12 and
    // 13 both write to the ".12" file.
    name.Format("%s.%02d_%02d_%02d.%02d.txt", m_strBase.GetString(), local.wYear % 100,
                local.wMonth, local.wDay, local.wHour / 2 * 2);
    return name;
}

void CLogFileWriter::AddLine(const CString &line)
{
    {
        CWriterLock guard(*this);
        // Lines are kept only after Open gave a base; before that they are dropped, though Flush
        // still runs.
        if (!m_strBase.IsEmpty()) m_pending.Add(line);
    }
    Flush(0);
}

void CLogFileWriter::AddLines(const CStringArray &lines)
{
    {
        CWriterLock guard(*this);
        if (!m_strBase.IsEmpty()) m_pending.Append(lines);
    }
    Flush(0);
}

uint32_t CLogFileWriter::FlushDueIn()
{
    const uint32_t now = plat::GetTickCount();
    CWriterLock guard(*this);
    // Returns kNothingPending when no line waits and 0 when a flush is due now. Otherwise it
    // returns the milliseconds until the interval is exceeded: with since equal to the interval
    // minus 5, that is 6.
    if (m_pending.IsEmpty()) return kNothingPending;
    // Unsigned subtraction keeps the difference right across a wraparound of the tick counter.
    const uint32_t since = now - m_dwLastFlush;
    if (since > kFlushIntervalMs || m_pending.GetSize() > kFlushLines) return 0;
    return kFlushIntervalMs + 1 - since;
}

void CLogFileWriter::Flush(int force)
{
    const uint32_t now = plat::GetTickCount();
    {
        CWriterLock guard(*this);
        // The same test as FlushDueIn; the writer lock is released before m_flushLock is taken.
        const bool due =
            now - m_dwLastFlush > kFlushIntervalMs || m_pending.GetSize() > kFlushLines;
        if (!due && !force) return;
    }
    // Lines taken by one flush are in the file before another takes the next.
    std::lock_guard<std::mutex> flushing(m_flushLock);

    // The window comes from the framework time at flush, so lines go into the file of the window
    // in which they are written, not the one in which they were added.
    const CFileTime time = GetFrameworkTime();
    devext::CStrings lines;
    CString name;
    bool repeatInfo = false;
    {
        CWriterLock guard(*this);
        name = FileNameAt(time.GetTime());
        if (!m_strBase.IsEmpty()) lines = m_pending;
        // Pending lines are cleared even when there is no base, and the interval restarts from
        // this flush.
        m_pending.RemoveAll();
        m_dwLastFlush = now;
        if (!lines.IsEmpty()) {
            // m_dwLines counts the lines written since the last process block. Once it exceeds
            // kInfoEvery, a block is written before this batch and the count restarts at this
            // batch's size.
            repeatInfo = m_dwLines > kInfoEvery;
            if (repeatInfo) m_dwLines = 0;
            m_dwLines += static_cast<uint32_t>(lines.GetSize());
        }
    }

    if (!lines.IsEmpty()) {
        // A file that does not exist yet gets its header through SaveToFile, and then a process
        // block, before any line is appended.
        if (!IsExistingFile(name)) {
            WriteHeader(name);
            WriteProcessInfo(name);
        }
        if (repeatInfo) WriteProcessInfo(name);
        lines.AppendToFile(name);
    }
    // Runs even when no lines were taken; Purge's own timer limits how often it does any work.
    Purge();
}

void CLogFileWriter::WriteHeader(const char *path)
{
    const CString program(plat::GetProgramFileName());
    CString fileTime;
    // A zero write time (as for a file that cannot be read) leaves the FileTime field empty.
    if (const int64_t written = processinfo::GetFileWriteTime(program)) {
        plat::SYSTEMTIME local{};
        CFileTime(written).Get(local);
        fileTime.Format("%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay,
                        local.wHour, local.wMinute, local.wSecond);
    }
    CString type;
    {
        CWriterLock guard(*this);
        type = m_strType;
    }
    devext::CStrings header;
    header.Add("--------This is Kest Log File-----------");
    header.Add("FileName     : " + program);
    header.Add("FileTime     : " + fileTime);
    header.Add("Computer     : " + ComputerName());
    header.Add("User         : " + EnvOr("USERNAME", "USER"));
    header.Add("Type         : " + type);
    header.Add("Created Time : " + LongLocalTime(GetFrameworkTime()));
    header.Add("----------------------------------------");
    header.Add("");
    header.SaveToFile(path);
}

void CLogFileWriter::WriteProcessInfo(const char *path)
{
    int64_t kernelMs = 0;
    int64_t userMs = 0;
    processinfo::GetCpuTimes(kernelMs, userMs);
    CString info;
    // The process id is printed in hexadecimal, and the CPU times are cut to int milliseconds.
    info.Format("......Process:ID(%04X) Kernel/User(%dms/%dms) CreateTime(%s)",
                plat::GetCurrentProcessId(), static_cast<int>(kernelMs), static_cast<int>(userMs),
                LongLocalTime(CFileTime(processinfo::GetCreationTime())).GetString());
    devext::CStrings block;
    block.Add("..");
    block.Add(info);
    block.Add("..");
    block.AppendToFile(path);
}

void CLogFileWriter::Purge()
{
    const uint32_t now = plat::GetTickCount();
    CString base;
    {
        CWriterLock guard(*this);
        // The timer is reset before the directory is scanned, so a scan that finds nothing still
        // waits a full period before the next one.
        if ((now - m_dwLastPurge) / 1000 / 3600 <= kPurgeHours) return;
        m_dwLastPurge = now;
        base = m_strBase;
    }
    if (base.IsEmpty()) return;

    const std::filesystem::path full(MakePosixPath(base).GetString());
    // Every regular file in the base's directory whose name starts with the base's file name is a
    // candidate, whatever wrote it.
    const std::string prefix = full.filename().string();
    const int64_t utcNow = plat::GetSystemTimeAsFileTime();
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(full.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_regular_file(error)) continue;
        const int64_t written = processinfo::GetFileWriteTime(entry.path().c_str());
        if (!written) continue;
        // Age is in whole days from the write time. Files kKeepDays or more old, or with a write
        // time ahead of now, are removed; errors go into error and the scan goes on.
        const int64_t days = (utcNow - written) / kUnitsPerDay;
        if (days >= kKeepDays || days < 0) std::filesystem::remove(entry.path(), error);
    }
}
