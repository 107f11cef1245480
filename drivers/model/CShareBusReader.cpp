/*
 * Connects a handler to the share bus's log messages: the subscription starts once the members are
 * set and ends in the destructor.
 */
#include "drivers/model/CShareBusReader.h"

#include "drivers/model/ShareBus.h"

#include <optional>
#include <utility>

// SubscribeLater delays the subscription, so no message can arrive before m_onMessage and
// m_follows exist.
CShareBusReader::CShareBusReader(std::function<void(bool virtualOn)> onMessage,
                                 std::function<bool()> follows)
    : CLogReader(sharebus::kShareBus, LOG_MODE_PATTERN, SubscribeLater{}),
      m_onMessage(std::move(onMessage)), m_follows(std::move(follows))
{
    Subscribe();
}

CShareBusReader::~CShareBusReader()
{
    Unsubscribe();
}

int CShareBusReader::OnRecvLog(const char *type, const char *text, const char *)
{
    if (m_follows && !m_follows()) return 0;
    // Only the share bus's own messages with a Virtual of their own switch anything.
    const std::optional<bool> on = sharebus::ReadVirtual(type, text);
    if (!on) return 0;
    if (m_onMessage) m_onMessage(*on);
    return 1;
}
