/*
 * Implements the serial switcher base. The constructor takes the description and matrix from the
 * options, and initialisation reads the port key and then the model's keys. DevOpen picks one of
 * three ways to open the line. Every command runs the same path: the channel checks, then Ready
 * (virtual check, activation, the line to send through), then the model's Send. The base's entries
 * change only when that send reports success, and each command ends with a debug log line.
 */
#include "drivers/switchers/CVideoSwitchSerialA.h"

#include "Kest20/KestLog.h"
#include "drivers/switchers/SwitchEntries.h"
#include "drivers/switchers/SwitchLineOpen.h"

#include <algorithm>

CVideoSwitchSerialA::CVideoSwitchSerialA(const Options &options)
    : CVideoSwitchA(options.typeId), m_options(options)
{
    m_strDescription = options.description;
    SetMatrix(options.sources, options.channels);
}

int32_t CVideoSwitchSerialA::OnInitInstance()
{
    if (!CVideoSwitchA::OnInitInstance()) return 0;
    if (m_options.portKey) {
        // The default is set before the key is read, so a key missing from the settings leaves
        // this port number in place.
        if (m_options.portDefault >= 0) Serial().SetPortNumber(m_options.portDefault);
        Serial().ReadPortKey(GetSettingInfo(), m_options.portKey);
    }
    CResAccess setting(GetSettingInfo());
    return ReadKeys(setting);
}

int32_t CVideoSwitchSerialA::ReadKeys(CResAccess &)
{
    return 1;
}

int CVideoSwitchSerialA::DevOpen()
{
    CSerialSwitchIO &own = Serial();
    const auto check = [this] { return CheckDevice(); };
    // Plain opens the own port directly, while Own and Shared go through swline::OpenLine with the
    // model's CheckDevice as the device check.
    switch (m_options.open) {
    case Open::Plain:
        return swline::OpenOwn(*this, own);
    case Open::Own:
        return swline::OpenLine(
            *this, own, [&] { return swline::OwnOpened(own); }, check);
    case Open::Shared:
        return swline::OpenLine(
            *this, own, [this] { return Share(); }, check);
    }
    // Reached only for a value outside the three enumerators, and the open then fails.
    return 0;
}

int CVideoSwitchSerialA::DevClose()
{
    Serial().DevClose();
    return 1;
}

int CVideoSwitchSerialA::DevIsOpen()
{
    if (Serial().DevIsOpen()) return 1;
    // With isOpenShares, Share() may itself open a line, so asking whether the device is open can
    // open one.
    return m_options.isOpenShares && Share() ? 1 : 0;
}

int CVideoSwitchSerialA::Send(CSerialSwitchIO &, Command, int, int)
{
    return 0;
}

std::shared_ptr<CSerialSwitchIO> CVideoSwitchSerialA::Ready()
{
    // While virtual the hardware is left alone: not even the port opens again.
    if (InVirtualMode() || !Activate()) return nullptr;
    return m_options.open == Open::Shared ? Share() : swline::Unowned(Serial());
}

int CVideoSwitchSerialA::DevDirectTake(int channel, int entry)
{
    // The channel is refused before Ready, so an out-of-range channel never activates the device.
    if (!TakesChannel(channel)) return 0;
    const auto port = Ready();
    if (!port) return 0;
    // With 16 sources, entry 0 becomes 1 and entry 20 becomes 16. With 0 sources, max(1, 0) makes
    // every entry 1.
    if (m_options.clampEntry) entry = ClampEntry(entry);
    // A failed send leaves the base's entries untouched and returns 0.
    const int ok = Send(*port, Command::Route, channel, entry)
                       ? CVideoSwitchA::DevDirectTake(channel, entry)
                       : 0;
    LogCommand("DirectTake", ok, "failed");
    return ok;
}

int CVideoSwitchSerialA::DevPreset(int channel, int entry)
{
    if (m_options.preset == Preset::Base) return CVideoSwitchA::DevPreset(channel, entry);
    // Kept sends nothing and only records the entry after activation. Sent checks the channel
    // first and sends Command::Preset like a direct take.
    const bool sent = m_options.preset == Preset::Sent;
    if (sent && !TakesChannel(channel)) return 0;
    const auto port = Ready();
    if (!port) return 0;
    if (m_options.clampEntry) entry = ClampEntry(entry);
    // For Kept, !sent short-circuits, so Send is never called.
    const int ok = !sent || Send(*port, Command::Preset, channel, entry)
                       ? CVideoSwitchA::DevPreset(channel, entry)
                       : 0;
    LogCommand("Preset", ok);
    return ok;
}

int CVideoSwitchSerialA::DevTake(int channel)
{
    // TakeOutput may send every take to one program output, so the range checks use the output,
    // while the preset entry is still read from the channel.
    const int output = TakeOutput(channel);
    if (!HasChannel(output) || !TakesChannel(output)) return 0;
    const auto port = Ready();
    if (!port) return 0;
    const int input = PresetEntry(channel);
    const int ok = Send(*port, Command::Take, output, input) ? CVideoSwitchA::DevTake(output) : 0;
    // Runs even when Send failed.
    AfterTake(output, input);
    LogCommand("Take", ok);
    return ok;
}

bool CVideoSwitchSerialA::Activate()
{
    // Only a result of exactly 1 counts as active.
    return ActiveInstance() == 1;
}

int CVideoSwitchSerialA::ClampEntry(int entry) const
{
    return std::clamp(entry, 1, std::max(1, GetSources()));
}

int CVideoSwitchSerialA::PresetEntry(int channel)
{
    return swentry::Preset(*this, channel);
}

void CVideoSwitchSerialA::LogCommand(const char *operation, bool ok, const char *failedWord)
{
    // %8s right-aligns the instance name in at least eight characters.
    if (m_options.logType)
        glReportDbg(m_options.logType, "(%8s) %s(%s)", GetInstanceName(), operation,
                    ok ? "OK" : failedWord);
}
