// The retire rule: a protocol, port or emulator object leaves the lookups, closes its port and
// waits for its holders before any member of its class goes. It holds by type: such a class
// is abstract until CRetiring completes it, and its run-time class record makes it that way.
#include "devext/device/CSerialDevA.h"
#include "devext/device/CSerialEmulator.h"
#include "devext/device/CSerialIO.h"
#include "devext/device/CSerial_RS232.h"
#include "tests/serial/SerialTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

using namespace serialtest;

namespace {

// Made only as CRetiring<T>: T alone cannot be, and nothing derives from the wrapper to add
// members that would go before the retire.
template <class T>
constexpr bool kOnlyRetiring =
    std::is_abstract_v<T> && !std::is_abstract_v<CRetiring<T>> && std::is_final_v<CRetiring<T>>;

static_assert(kOnlyRetiring<CFrameProtocol>, "a protocol forgetting the rule does not compile");
static_assert(kOnlyRetiring<CAnsweringFrames>, "nor one on the answering core");
static_assert(kOnlyRetiring<CSerial_RS232>, "nor a port kind");
static_assert(kOnlyRetiring<CSerialEmulator>, "nor an emulator");
static_assert(!std::is_default_constructible_v<CRetiringProof>,
              "no class but CRetiring completes a protocol, port or emulator");

constexpr int kHeldPort = 80;

// A protocol with a member of its own that tells when it is destroyed.
class CTracedProtocol : public CFrameProtocol {
public:
    CTracedProtocol(int port, std::atomic<bool> &gone)
        : CFrameProtocol(port, CSerial_RS232::GetClassID()), m_gone{&gone}
    {
    }

private:
    struct Tracer {
        std::atomic<bool> *gone;
        ~Tracer() { *gone = true; }
    } m_gone;
};

// Whether `done` ends within the bound.
bool EndsSoon(std::future<void> &done)
{
    return done.wait_for(std::chrono::milliseconds(kSoonMs)) == std::future_status::ready;
}

} // namespace

// A delivery is under way in the protocol (held inside its receive path) when its owner
// destroys it: the object leaves the lookups and its close waits for the delivery while every
// member of its class still stands; they go once the delivery has ended.
TEST(RetireRule, ADeliveryUnderWayEndsBeforeAnyMemberOfTheProtocolGoes)
{
    kit::SimLine<kestsim::ScriptedPeer> line(plat::SerialPortKind::COM, kHeldPort);
    std::atomic<bool> gone{false};
    auto protocol = std::make_unique<CRetiring<CTracedProtocol>>(kHeldPort, gone);
    HeldDelivery held(*protocol);
    ASSERT_EQ(protocol->DevOpen(), 1);
    ASSERT_TRUE(line.Peer().Send(Frame("A")));
    ASSERT_TRUE(held.WaitEntered());

    std::future<void> destroyed = std::async(std::launch::async, [&] { protocol.reset(); });
    ASSERT_TRUE(WaitUntil([] { return CSerialIO::GetByActivePort(kHeldPort) == nullptr; }))
        << "the destruction began with the retire";
    EXPECT_FALSE(gone.load()) << "no member goes while the delivery is under way";
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    held.Release();
    ASSERT_TRUE(EndsSoon(destroyed));
    EXPECT_TRUE(gone.load());
}

// Classes made by name through their run-time class records: a protocol, the port kinds and
// the emulator are made (abstract as they are, what a record makes is their CRetiring).
TEST(RetireRule, RecordsMakeProtocolsPortsAndEmulatorsRetiringFirst)
{
    struct Case {
        const char *name;
        iRtc *rtc;
    };
    iRtc *ports = CSerialDevA::GetClassID();
    const Case cases[] = {
        {"CSerialIO", CSerialIO::GetClassID()},
        {"CSerialDevA", ports},
        {"CSerial_RS232", ports->Find("CSerial_RS232", iRtc::FIND_CLASSNAME)},
        {"CSerial_M422", ports->Find("CSerial_M422", iRtc::FIND_CLASSNAME)},
        {"CSerial_Virtual", ports->Find("CSerial_Virtual", iRtc::FIND_CLASSNAME)},
        {"CSerial_Net", ports->Find("CSerial_Net", iRtc::FIND_CLASSNAME)},
        {"CSerialEmulator", CSerialEmulator::GetClassID()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.rtc, nullptr);
        void *made = c.rtc->CreateInstance(nullptr);
        ASSERT_NE(made, nullptr);
        auto *object = static_cast<IClassA *>(made);
        EXPECT_EQ(object->GetObjectRtc(), c.rtc);
        EXPECT_EQ(object->Suicide(), 1);
    }
}
