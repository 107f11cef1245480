// Every switch protocol that awaits its switch's answer starts each request afresh: what was
// received before the request (half a reply, a whole reply the decoder would stop at, a reply
// already read) does not answer it. Each model's request runs on a port that is not open: it
// arms its try, fails at once on the write, and the bytes that then come are fed straight in.
// What the switch says before a request's frame went out still reaches the model, however late
// the line hands it on: a message is kept and acknowledged, a report kept, a poll answered,
// and none of it answers the request, whose own reply does. After a request left without its
// reply, the next one on the line waits until that late reply has come or its window has
// passed, and the late reply answers only the request it belongs to.
#include "drivers/model/DeviceCalls.h"
#include "drivers/switchers/aa2/CSerialIO_AA2.h"
#include "drivers/switchers/binary/CVideoSwitch_APS1602.h"
#include "drivers/switchers/binary/CVideoSwitch_BDS1602CP.h"
#include "drivers/switchers/keyers/CVideoAux_DSK50D.h"
#include "drivers/switchers/keyers/CVideoAux_ShiHui.h"
#include "drivers/switchers/leitch/CSerialIO_LeitchXpr.h"
#include "drivers/switchers/leitch/LeitchFrames.h"
#include "drivers/switchers/production/CM2100Control.h"
#include "drivers/switchers/production/CVideoSwitch_M21.h"
#include "drivers/switchers/production/CVideoSwitch_TTV9920.h"
#include "drivers/switchers/production/M2100Packet.h"
#include "drivers/switchers/tally/CVideoSwitch_VM3000.h"
#include "drivers/switchers/text/CVideoSwitch_Quartz.h"
#include "devext/device/CSerial_RS232.h"
#include "tests/kit/SimLine.h"
#include "tests/model/DeviceTestKit.h"
#include "tests/sim/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Check = CSerialIO::ReplyCheck;

Bytes B(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

bool Contains(const Bytes &bytes, const Bytes &part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// One model: feeds a block as its port would, runs a request, and tells what the replies to
// the request read so far.
struct Model {
    std::function<void(const Bytes &)> feed;
    std::function<void()> request;
    std::function<std::optional<Check>()> reading;
};

template <class Protocol>
Model Of(std::shared_ptr<Protocol> protocol, std::function<void(Protocol &)> request)
{
    return {
        [protocol](const Bytes &bytes) {
            pointer_t block{const_cast<uint8_t *>(bytes.data()), static_cast<int>(bytes.size())};
            protocol->OnRecvData(0, block);
        },
        [protocol, request] { request(*protocol); }, [protocol] { return protocol->Reading(); }};
}

// A protocol on a plain COM port of the test's own, whatever port kind its model uses.
template <class Protocol> class COnCom : public Protocol {
public:
    using Protocol::Protocol;
    // Opens the protocol on COM port `port`.
    bool OpenOn(int port)
    {
        CSerialIO::Line line = this->GetLine();
        line.port = static_cast<uint16_t>(port);
        line.portClass = CSerial_RS232::GetClassID();
        this->SetLine(line);
        return this->DevOpen() == 1;
    }
    // The bytes the line has handed on to the receive path.
    size_t Heard() const { return heard_.load(); }

protected:
    int Receive(int port, pointer_t &data, uint64_t place) override
    {
        const int handled = Protocol::Receive(port, data, place);
        heard_ += static_cast<size_t>(std::max(data.length, 0));
        return handled;
    }

private:
    std::atomic<size_t> heard_{0};
};

// A protocol whose next block from the line is held before its receive path, until released:
// a request written meanwhile comes after it in the line's stream.
template <class Protocol> class CHeld : public COnCom<Protocol> {
public:
    template <class... Args>
    explicit CHeld(Args &&...args) : COnCom<Protocol>(std::forward<Args>(args)...)
    {
    }
    // A held delivery goes on first: the retire's close waits for the port's deliveries.
    void Retire()
    {
        LetGo();
        COnCom<Protocol>::Retire();
    }
    void HoldNext()
    {
        std::lock_guard<std::mutex> lk(gate_);
        hold_ = true;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lk(gate_);
        return changed_.wait_for(lk, std::chrono::seconds(5), [this] { return held_; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lk(gate_);
        hold_ = false;
        changed_.notify_all();
    }

protected:
    int Receive(int port, pointer_t &data, uint64_t place) override
    {
        {
            std::unique_lock<std::mutex> lk(gate_);
            if (hold_ && !held_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lk, [this] { return !hold_; });
            }
        }
        return COnCom<Protocol>::Receive(port, data, place);
    }

private:
    std::mutex gate_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
};

// One model on a line: its request and whether the model kept (or answered) what the switch
// said first; `sent` whether the request's frame is out (none: the line has it).
struct Crossing {
    std::function<bool(int port)> open;
    std::function<void()> hold;
    std::function<bool()> held;
    std::function<void()> release;
    std::function<int()> request;
    std::function<bool()> kept;
    std::function<bool()> sent;
};

template <class Protocol>
Crossing Cross(std::shared_ptr<CHeld<Protocol>> p, std::function<int(Protocol &)> request,
               std::function<bool(Protocol &)> kept, std::function<bool(Protocol &)> sent = {})
{
    return {[p](int port) { return p->OpenOn(port); },
            [p] { p->HoldNext(); },
            [p] { return p->WaitHeld(); },
            [p] { p->LetGo(); },
            [p, request] { return request(*p); },
            [p, kept] { return kept(*p); },
            sent ? std::function<bool()>([p, sent] { return sent(*p); }) : nullptr};
}

} // namespace

TEST(AnsweringModels, WhatTheSwitchSaysBeforeTheFrameReachesTheModelAndAnswersNothing)
{
    struct Case {
        const char *what;
        std::function<Crossing()> make;
        Bytes before; // received before the frame, handed on after it
        Bytes own;    // the request's own reply
        int result;
        Bytes wrote = {};     // what the model writes back for what came first
        Bytes again = {};     // the request's frame, which does not go out again
        bool settles = false; // the request ends when its pause after the line has passed
    };
    const Bytes m2100Status = m2100::Packet(m2100::Block(m2100::kReply, {0x0D, 0x01}));
    const Bytes m2100Mask = m2100::Packet(m2100::Block(m2100::kReply, {0x0C, 0x05}));
    const Bytes m21Message{0x02, 0x03, 0x10, 0x01, 0x02, 0xEA};
    Bytes dskStatusKey1Off(15, 0x00);
    dskStatusKey1Off[0] = 0x02;
    dskStatusKey1Off[1] = 0x15;
    dskStatusKey1Off[2] = 'A';
    const Case cases[] = {
        {"M21: a message is kept and acknowledged",
         [&] {
             return Cross<CSerialIO_M21>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_M21>>>(uint16_t{0}),
                 [](auto &p) {
                     return p.Send({0x02, 0x01, 0x00, 0xFF});
                 },
                 [m21Message](auto &p) { return p.GetReported() == m21Message; });
         },
         m21Message,
         {0x04},
         1,
         {0x04}},
        {"APS1602: a program report is kept",
         [] {
             return Cross<CSerialIO_APS1602>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_APS1602>>>(),
                 [](auto &p) { return p.Send(swframe::Aps1602ProgramQuery()); },
                 [](auto &p) { return p.GetProgramSource() == 5; });
         },
         {0x71, 0x21, 0x05, 0x2D},
         {0x71, 0x21, 0x07, 0x2F},
         1},
        {"BDS1602: a status reply is kept",
         [] {
             return Cross<CSerialIO_BDS1602CP>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_BDS1602CP>>>(),
                 [](auto &p) {
                     int source = -1;
                     p.QueryStatus(source);
                     return source;
                 },
                 [](auto &p) { return p.GetLastSource() == 5; });
         },
         {0xA0, 0x00, 0x05},
         {0xA0, 0x00, 0x07},
         7},
        {"M2100: a state item is kept",
         [] {
             return Cross<CM2100Control>(
                 std::make_shared<CRetiring<CHeld<CM2100Control>>>(uint16_t{0}),
                 [](auto &p) {
                     int status = -1;
                     return p.QueryStatus(status) ? status : -1;
                 },
                 [](auto &p) {
                     const m2100::Items state = p.GetState();
                     return state.keyMask.has_value() && *state.keyMask == 5;
                 });
         },
         m2100Mask, m2100Status, 1},
        {"VM3000: a reported input is kept",
         [] {
             return Cross<CSerialIO_VM3000>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_VM3000>>>(),
                 [](auto &p) {
                     int input = -1;
                     p.QueryOutput(1, input);
                     return input;
                 },
                 [](auto &p) { return p.GetReplyCode() == 'R'; });
         },
         B("ZR001007"), B("ZYZR001005"), 5},
        {"AA2 polled: a poll is answered with the frame",
         [] {
             return Cross<CSerialIO_AA2Polled>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_AA2Polled>>>(),
                 [](auto &p) { return p.SendSwitch(0, 0); }, [](auto &) { return true; },
                 [](auto &p) { return p.HasPending(); });
         },
         B("#"),
         {swframe::kAa2Ack},
         1,
         swframe::Aa2Switch(swframe::Aa2Dialect::Aa2, 0, 0)},
        {"AA2: an earlier query's reply is not kept as the answer about the output asked",
         [] {
             return Cross<CSerialIO_AA2>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_AA2>>>(),
                 [](auto &p) {
                     int input = -1;
                     p.QueryOutput(3, input);
                     return input;
                 },
                 [](auto &) { return true; }); // the line hands it on before the refusal
         },
         swframe::Aa2Frame("DQ", "N05"),
         {swframe::kAa2Nak},
         0},
        {"TTV9920: a refusal answers nothing",
         [] {
             return Cross<CSerialIO_TTV9920>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_TTV9920>>>(),
                 [](auto &p) { return p.LinkTest(); }, [](auto &) { return true; });
         },
         {0x01, 0x00},
         {0x01, 0x80},
         1},
        {"ShiHui: a refusal answers nothing",
         [] {
             return Cross<CSerialIO_ShiHui>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_ShiHui>>>(),
                 [](auto &p) { return p.SetKey(1, true); }, [](auto &) { return true; });
         },
         B("E"), B("O"), 1},
        {"DSK50D: a status with the key in the other state answers nothing",
         [] {
             return Cross<CSerialIO_DSK50D>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_DSK50D>>>(),
                 [](auto &p) { return p.SetKey(1, true); }, [](auto &) { return true; });
         },
         dskStatusKey1Off,
         {0x02, 0x01, 'B', 0x00},
         1,
         {},
         keyframe::Dsk50dSetKey(1, true)},
        {"Quartz: an update of the route asked answers nothing",
         [] {
             return Cross<CSerialIO_Quartz>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_Quartz>>>(),
                 [](auto &p) { return p.SendTake("V", 1, 1); }, [](auto &) { return true; });
         },
         B(".UV001,001\r"), B(".UV001,001\r"), 1},
        {"Quartz: a refusal of an earlier command answers nothing",
         [] {
             return Cross<CSerialIO_Quartz>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_Quartz>>>(),
                 [](auto &p) { return p.SendTake("V", 1, 1); }, [](auto &) { return true; });
         },
         B(".E\r"), B(".UV001,001\r"), 1},
        // The XPR's answers are only noted: its take ends once written.
        {"Leitch XPR: an answer is noted",
         [] {
             return Cross<CSerialIO_LeitchXpr>(
                 std::make_shared<CRetiring<CHeld<CSerialIO_LeitchXpr>>>(),
                 [](auto &p) { return p.SendTake(1, 1); },
                 [](auto &p) { return p.GetReplyFlag(); });
         },
         B(">"),
         {},
         1,
         {},
         {},
         true},
    };
    int port = 170;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kit::SimLine<kestsim::ScriptedPeer> line(plat::SerialPortKind::COM, port);
        Crossing model = c.make();
        ASSERT_TRUE(model.open(port++));
        model.hold();
        ASSERT_TRUE(line.Peer().Send(c.before));
        ASSERT_TRUE(model.held()) << "the line holds it back";
        auto request = std::async(std::launch::async, model.request);
        ASSERT_TRUE(devtest::Eventually(model.sent ? model.sent : [&] {
            return !line.Peer().Received().empty();
        })) << "the frame went out";
        line.Peer().ClearReceived();
        model.release();
        if (!c.settles) {
            EXPECT_EQ(request.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
                << "what came first answered nothing";
        }
        EXPECT_TRUE(devtest::Eventually(model.kept)) << "and reached the model";
        if (!c.wrote.empty()) {
            EXPECT_TRUE(line.Peer().WaitForContains(c.wrote, 5000)) << "which wrote back";
        }
        if (!c.own.empty()) {
            ASSERT_TRUE(line.Peer().Send(c.own));
        }
        EXPECT_EQ(request.get(), c.result) << "the request's own reply answered it";
        if (!c.again.empty()) {
            EXPECT_FALSE(Contains(line.Peer().Received(), c.again)) << "no try went out again";
        }
    }
}

TEST(AnsweringModels, WhatCameBeforeARequestDoesNotAnswerIt)
{
    struct Case {
        const char *what;
        std::function<Model()> make;
        Bytes before; // received before the request
        Bytes after;  // received once the request's try is armed
        std::optional<Check> reads;
    };
    const Bytes m2100Reply = m2100::Packet(m2100::Block(m2100::kReply, {0x0D, 0x01}));
    const auto half = [](const Bytes &bytes, bool first) {
        const auto middle = bytes.begin() + static_cast<long>(bytes.size() / 2);
        return first ? Bytes(bytes.begin(), middle) : Bytes(middle, bytes.end());
    };
    const Case cases[] = {
        {"APS1602: half a program report, then its rest",
         [] {
             return Of<CSerialIO_APS1602>(std::make_shared<CRetiring<CSerialIO_APS1602>>(),
                                          [](auto &p) { p.Send(swframe::Aps1602ProgramQuery()); });
         },
         {0x71, 0x21},
         {0x05, 0x2D},
         std::nullopt},
        {"DSK50D: half a block, then its rest",
         [] {
             return Of<CSerialIO_DSK50D>(std::make_shared<CRetiring<CSerialIO_DSK50D>>(),
                                         [](auto &p) { p.SetKey(1, true); });
         },
         {0x02, 0x00},
         {0x00, 0x00},
         std::nullopt},
        {"VM3000: a reply's head, then its letter",
         [] {
             return Of<CSerialIO_VM3000>(std::make_shared<CRetiring<CSerialIO_VM3000>>(),
                                         [](auto &p) { p.SendSwitch(1, 1); });
         },
         B("Z"), B("Y"), std::nullopt},
        {"M21: half a message, then its rest",
         [] {
             return Of<CSerialIO_M21>(std::make_shared<CRetiring<CSerialIO_M21>>(uint16_t{0}),
                                      [](auto &p) {
                                          p.Send({0x02, 0x01, 0x00, 0xFF});
                                      });
         },
         {0x02, 0x03, 0x10},
         {0x01, 0x02, 0xEA},
         std::nullopt},
        {"M2100: half a reply packet, then its rest",
         [] {
             return Of<CM2100Control>(std::make_shared<CRetiring<CM2100Control>>(uint16_t{0}),
                                      [](auto &p) {
                                          int status = 0;
                                          p.QueryStatus(status);
                                      });
         },
         half(m2100Reply, true), half(m2100Reply, false), std::nullopt},
        {"Quartz: an update's head, then its tail",
         [] {
             return Of<CSerialIO_Quartz>(std::make_shared<CRetiring<CSerialIO_Quartz>>(),
                                         [](auto &p) { p.SendTake("V", 1, 1); });
         },
         B(".UV001,0"), B("01\r"), std::nullopt},
        {"Leitch XPR: an answer noted, then the request's own",
         [] {
             return Of<CSerialIO_LeitchXpr>(std::make_shared<CRetiring<CSerialIO_LeitchXpr>>(),
                                            [](auto &p) { p.SendTake(1, 1); });
         },
         B("ok"), B("ok"), Check::KeepWaiting},
        {"BDS1602: half a reply, then its rest",
         [] {
             return Of<CSerialIO_BDS1602CP>(std::make_shared<CRetiring<CSerialIO_BDS1602CP>>(),
                                            [](auto &p) { p.SendTake(1); });
         },
         {0xA0, 0x00},
         {0x05},
         std::nullopt},
        {"AA2: an open frame, then its rest",
         [] {
             return Of<CSerialIO_AA2>(std::make_shared<CRetiring<CSerialIO_AA2>>(),
                                      [](auto &p) { p.SendSwitch(0, 0); });
         },
         {0x01, 'D', 'Q'},
         B("N0B29\x04"),
         std::nullopt},
        {"TTV9920: a reply the decoder stops at, then the request's own",
         [] {
             return Of<CSerialIO_TTV9920>(std::make_shared<CRetiring<CSerialIO_TTV9920>>(),
                                          [](auto &p) { p.LinkTest(); });
         },
         {0x01, 0x80, 0x01, 0x80},
         {0x01, 0x80, 0x01, 0x80},
         Check::Accept},
        {"ShiHui: a refusal read, then the request's acceptance",
         [] {
             return Of<CSerialIO_ShiHui>(std::make_shared<CRetiring<CSerialIO_ShiHui>>(),
                                         [](auto &p) { p.SetKey(1, true); });
         },
         B("E"), B("O"), Check::Accept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model model = c.make();
        model.feed(c.before);
        model.request(); // no port: the write fails once the try is armed
        EXPECT_EQ(model.reading(), std::nullopt) << "the request forgot what came before";
        model.feed(c.after);
        EXPECT_EQ(model.reading(), c.reads);
    }
}

namespace {

// Two requests of one model on a line, the second made as soon as the first has ended, and
// what the model holds once both have ended (none: nothing to look at).
struct Duo {
    std::function<bool(int port)> open;
    std::function<int()> first;
    std::function<int()> second;
    std::function<bool()> kept;
    std::function<size_t()> heard; // the bytes the line has handed on to the model
    // A switch that polls for frames: whether the model holds one for the poll, and the poll.
    std::function<bool()> pending = {};
    Bytes poll = {};
};

template <class Protocol>
Duo Two(std::shared_ptr<COnCom<Protocol>> p, std::function<int(Protocol &)> first,
        std::function<int(Protocol &)> second, std::function<bool(Protocol &)> kept = {})
{
    return {[p](int port) { return p->OpenOn(port); }, [p, first] { return first(*p); },
            [p, second] { return second(*p); },
            kept ? std::function<bool()>([p, kept] { return kept(*p); }) : nullptr,
            [p] { return p->Heard(); }};
}

template <class Protocol, class... Args> std::shared_ptr<COnCom<Protocol>> On(Args... args)
{
    return std::make_shared<CRetiring<COnCom<Protocol>>>(args...);
}

size_t Count(const Bytes &bytes, const Bytes &part)
{
    size_t count = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), part.begin(), part.end())) != bytes.end(); ++at)
        ++count;
    return count;
}

} // namespace

// A request left without its reply (its call given up, or its reply wait over) may still be
// answered. The next request on the line waits until that late reply has come or its window
// (the first request's reply wait, from its frame) has passed, and sends its frame only then;
// the late reply, a refusal too, reaches the model and answers only the first request. A late
// reply that names the first request's command answers nothing of the next one even once the
// window has passed. The second request's own reply answers it.
TEST(AnsweringModels, ALateReplyToAnAbandonedRequestAnswersOnlyThatRequest)
{
    enum class Late {
        InWindow, // comes while the next request waits for it
        None,     // never comes
        Named,    // comes after the next frame went out, naming the first request's command
    };
    struct Case {
        const char *what;
        std::function<Duo()> make;
        Bytes firstFrame;
        Bytes secondFrame;
        uint32_t replyMs; // the first request's reply wait: the window of its reply
        Late late;
        Bytes lateReply;        // to the first request
        Bytes own;              // the second request's own reply
        int result;             // the second request's
        bool timedOut = false;  // the first request ends on its reply wait, not given up
        bool endsWindow = true; // the late reply ends the window (the XPR's are only noted)
        Bytes wrote = {};       // what the model writes back for the late reply
        bool awaits = true;     // a request awaits its reply (the XPR's ends once written,
                                // the line kept quiet for its settling time)
    };
    using swframe::Aa2Dialect;
    const Bytes m21First{0x02, 0x01, 0x00, 0xFF};
    const Bytes m21Second{0x02, 0x01, 0x01, 0xFE};
    const Bytes m21Message{0x02, 0x03, 0x10, 0x01, 0x02, 0xEA};
    const auto m21 = [=](uint16_t turnaroundGap, std::function<bool(CSerialIO_M21 &)> kept = {}) {
        return [=] {
            return Two<CSerialIO_M21>(
                On<CSerialIO_M21>(turnaroundGap), [m21First](auto &p) { return p.Send(m21First); },
                [m21Second](auto &p) { return p.Send(m21Second); }, kept);
        };
    };
    const auto m2100Query = [](uint8_t item) {
        return m2100::Packet(m2100::Block(m2100::kQuery, {item}));
    };
    const auto m2100Reply = [](uint8_t item, uint8_t value) {
        return m2100::Packet(m2100::Block(m2100::kReply, {item, value}));
    };
    const auto m2100 = [](bool statusKept) {
        return [statusKept] {
            return Two<CM2100Control>(
                On<CM2100Control>(uint16_t{0}),
                [](auto &p) {
                    int status = -1;
                    return p.QueryStatus(status) ? status : -1;
                },
                [](auto &p) {
                    int mask = -1;
                    return p.QueryKeyMask(mask) ? mask : -1;
                },
                [statusKept](auto &p) {
                    const m2100::Items state = p.GetState();
                    return (state.status == 1) == statusKept && state.keyMask == 5;
                });
        };
    };
    const auto vm3000Switches = [] {
        return Two<CSerialIO_VM3000>(
            On<CSerialIO_VM3000>(), [](auto &p) { return p.SendSwitch(1, 1); },
            [](auto &p) { return p.SendSwitch(2, 2); });
    };
    // A query of the input on `output`: the input read, -1 when the query failed.
    const auto read = [](int output) {
        return [output](auto &p) {
            int input = -1;
            return p.QueryOutput(output, input) ? input : -1;
        };
    };
    const auto vm3000Reads = [read] {
        return Two<CSerialIO_VM3000>(On<CSerialIO_VM3000>(), read(1), read(2));
    };
    const auto aa2Switches = [] {
        return Two<CSerialIO_AA2>(
            On<CSerialIO_AA2>(), [](auto &p) { return p.SendSwitch(0, 0); },
            [](auto &p) { return p.SendSwitch(1, 1); });
    };
    const auto aa2Polled = [] {
        auto p = On<CSerialIO_AA2Polled>();
        Duo duo = Two<CSerialIO_AA2Polled>(
            p, [](auto &q) { return q.SendSwitch(0, 0); },
            [](auto &q) { return q.SendSwitch(1, 1); });
        duo.pending = [p] { return p->HasPending(); };
        duo.poll = B("#");
        return duo;
    };
    // The XPR's takes: its answers are only noted, the line stays quiet for its settling time,
    // and a take ends once written.
    const auto xpr = []<class Xpr>(const char *what, Bytes first, Bytes second) {
        const auto make = [] {
            return Two<Xpr>(
                On<Xpr>(), [](auto &p) { return p.SendTake(1, 1); },
                [](auto &p) { return p.SendTake(2, 2); }, [](auto &p) { return p.GetReplyFlag(); });
        };
        return Case{what,           make,   first,  second, CSerialIO_LeitchXprA::kSettleMs,
                    Late::InWindow, B(">"), B(">"), 1,      false,
                    false,          {},     false};
    };
    const auto aps = [](Bytes first, Bytes second) {
        return [=] {
            return Two<CSerialIO_APS1602>(
                On<CSerialIO_APS1602>(), [first](auto &p) { return p.Send(first); },
                [second](auto &p) { return p.Send(second); });
        };
    };
    const auto bds = [] {
        return Two<CSerialIO_BDS1602CP>(
            On<CSerialIO_BDS1602CP>(), [](auto &p) { return p.SendTake(4); },
            [](auto &p) { return p.SendTake(7); }, [](auto &p) { return p.GetLastSource() == 7; });
    };
    const auto ttv = [] {
        return Two<CSerialIO_TTV9920>(
            On<CSerialIO_TTV9920>(), [](auto &p) { return p.LinkTest(); },
            [](auto &p) { return p.Send(2, {0x05}); });
    };
    const auto shiHui = [] {
        return Two<CSerialIO_ShiHui>(
            On<CSerialIO_ShiHui>(), [](auto &p) { return p.SetKey(1, true); },
            [](auto &p) { return p.SetKey(2, true); });
    };
    const auto dsk = [] {
        return Two<CSerialIO_DSK50D>(
            On<CSerialIO_DSK50D>(), [](auto &p) { return p.SetKey(1, true); },
            [](auto &p) { return p.SetKey(2, true); });
    };
    const auto quartz = [] {
        return Two<CSerialIO_Quartz>(
            On<CSerialIO_Quartz>(), [](auto &p) { return p.SendTake("V", 1, 1); },
            [](auto &p) { return p.SendTake("V", 2, 3); });
    };
    const Bytes dskDone{0x02, 0x01, 'B', 0x00};
    Bytes dskAllOff(15, 0x00); // a status with keys 0 to 3 off
    dskAllOff[0] = 0x02;
    dskAllOff[1] = 0x15;
    dskAllOff[2] = 'A';
    const Bytes quartzFirst = swframe::QuartzTake("V", 1, 1);
    const Bytes quartzSecond = swframe::QuartzTake("V", 2, 3);
    const Bytes apsDone{0x10, 0x01, 0x02};
    const Bytes aa2First = swframe::Aa2Switch(Aa2Dialect::Aa2, 0, 0);
    const Bytes aa2Second = swframe::Aa2Switch(Aa2Dialect::Aa2, 1, 1);
    const Bytes aa2Ack{swframe::kAa2Ack};
    const Case cases[] = {
        {"M21: a late acknowledgement",
         m21(50),
         m21First,
         m21Second,
         CSerialIO_M21::kReplyMs,
         Late::InWindow,
         {0x04},
         {0x04},
         1},
        {"M21: a late refusal, acknowledged",
         m21(50),
         m21First,
         m21Second,
         CSerialIO_M21::kReplyMs,
         Late::InWindow,
         {0x08},
         {0x04},
         1,
         false,
         true,
         {0x04}},
        {"M21: a late message, kept and acknowledged",
         m21(50, [m21Message](auto &p) { return p.GetReported() == m21Message; }),
         m21First,
         m21Second,
         CSerialIO_M21::kReplyMs,
         Late::InWindow,
         m21Message,
         {0x04},
         1,
         false,
         true,
         {0x04}},
        {"SATURN4000: no late reply",
         m21(100),
         m21First,
         m21Second,
         CSerialIO_M21::kReplyMs,
         Late::None,
         {},
         {0x04},
         1},
        {"M2100: a late reply packet, kept", m2100(true), m2100Query(0x0D), m2100Query(0x0C),
         CM2100Control::kReplyMs, Late::InWindow, m2100Reply(0x0D, 1), m2100Reply(0x0C, 5), 5},
        {"M2100: a late refusal",
         m2100(false),
         m2100Query(0x0D),
         m2100Query(0x0C),
         CM2100Control::kReplyMs,
         Late::InWindow,
         {0x05},
         m2100Reply(0x0C, 5),
         5},
        {"M2100: a reply packet naming the first query, after its wait", m2100(true),
         m2100Query(0x0D), m2100Query(0x0C), CM2100Control::kReplyMs, Late::Named,
         m2100Reply(0x0D, 1), m2100Reply(0x0C, 5), 5, true},
        {"VM3000: a late acknowledgement", vm3000Switches, swframe::Vm3000Command('S', 1, 1),
         swframe::Vm3000Command('S', 2, 2), CSerialSwitchIO::kReplyMs, Late::InWindow, B("ZY\r"),
         B("ZY\r"), 1},
        {"VM3000: a late refusal", vm3000Switches, swframe::Vm3000Command('S', 1, 1),
         swframe::Vm3000Command('S', 2, 2), CSerialSwitchIO::kReplyMs, Late::InWindow, B("ZN\r"),
         B("ZY\r"), 1},
        {"VM3000: a read answer naming the first output, after its wait", vm3000Reads,
         swframe::Vm3000Command('R', 1), swframe::Vm3000Command('R', 2), CSerialSwitchIO::kReplyMs,
         Late::Named, B("ZR001007\r"), B("ZR002005\r"), 5, true},
        {"AA2: a late ACK", aa2Switches, aa2First, aa2Second, CAa2SerialIO::kAa2ReplyMs,
         Late::InWindow, aa2Ack, aa2Ack, 1},
        {"AA2: a late NAK",
         aa2Switches,
         aa2First,
         aa2Second,
         CAa2SerialIO::kAa2ReplyMs,
         Late::InWindow,
         {swframe::kAa2Nak},
         aa2Ack,
         1},
        {"AA2 polled: a late ACK; the next frame waits for it, then for the poll", aa2Polled,
         aa2First, aa2Second, CAa2SerialIO::kAa2ReplyMs, Late::InWindow, aa2Ack, aa2Ack, 1},
        {"AA2 polled: no late reply",
         aa2Polled,
         aa2First,
         aa2Second,
         CAa2SerialIO::kAa2ReplyMs,
         Late::None,
         {},
         aa2Ack,
         1},
        {"AA2: a query's reply, after its wait, during a switch",
         [read] {
             return Two<CSerialIO_AA2>(On<CSerialIO_AA2>(), read(0),
                                       [](auto &p) { return p.SendSwitch(1, 1); });
         },
         swframe::Aa2Query(0), aa2Second, CAa2SerialIO::kAa2ReplyMs, Late::Named,
         swframe::Aa2Frame("DQ", "N05"), aa2Ack, 1, true},
        {"VRS1620: a query's reply naming the first output, after its wait",
         [read] { return Two<CSerialIO_VRS1620>(On<CSerialIO_VRS1620>(), read(1), read(2)); },
         swframe::Aa2Query(1), swframe::Aa2Query(2), CAa2SerialIO::kAa2ReplyMs, Late::Named,
         swframe::Aa2Frame("DQ", "0107N"), swframe::Aa2Frame("DQ", "0205N"), 5},
        {"APS1602: a late acknowledgement", aps(swframe::Aps1602Take(2), swframe::Aps1602Take(3)),
         swframe::Aps1602Take(2), swframe::Aps1602Take(3), CSerialSwitchIO::kReplyMs,
         Late::InWindow, apsDone, apsDone, 1},
        {"APS1602: a late refusal",
         aps(swframe::Aps1602Take(2), swframe::Aps1602Take(3)),
         swframe::Aps1602Take(2),
         swframe::Aps1602Take(3),
         CSerialSwitchIO::kReplyMs,
         Late::InWindow,
         {0x10, 0x02, 0x03},
         apsDone,
         1},
        {"APS1602: a program report, after its wait, during the preset query",
         [] {
             return Two<CSerialIO_APS1602>(
                 On<CSerialIO_APS1602>(),
                 [](auto &p) { return p.Send(swframe::Aps1602ProgramQuery()); },
                 [](auto &p) {
                     return p.Send(swframe::Aps1602PresetQuery()) ? p.GetPresetSource() : -1;
                 },
                 [](auto &p) { return p.GetProgramSource() == 5; });
         },
         swframe::Aps1602ProgramQuery(),
         swframe::Aps1602PresetQuery(),
         CSerialSwitchIO::kReplyMs,
         Late::Named,
         {0x71, 0x21, 0x05, 0x2D},
         {0x71, 0x20, 0x03, 0x2A},
         3,
         true},
        {"BDS1602: a late echo",
         bds,
         swframe::Bds1602Command(0, 0, 4),
         swframe::Bds1602Command(0, 0, 7),
         CSerialSwitchIO::kReplyMs,
         Late::InWindow,
         {0xA0, 0x00, 0x04},
         {0xA0, 0x00, 0x07},
         1},
        // Its echo is its acknowledgement: a query's answer looks the same.
        {"BDS1602: no late reply",
         bds,
         swframe::Bds1602Command(0, 0, 4),
         swframe::Bds1602Command(0, 0, 7),
         CSerialSwitchIO::kReplyMs,
         Late::None,
         {},
         {0xA0, 0x00, 0x07},
         1},
        {"TTV9920: a late acknowledgement",
         ttv,
         ttvframe::LinkTest(),
         ttvframe::Frame(2, {0x05}),
         CSerialIO_TTV9920::kReplyMs,
         Late::InWindow,
         {0x01, 0x80},
         {0x01, 0x80},
         1},
        {"TTV9920: a late refusal",
         ttv,
         ttvframe::LinkTest(),
         ttvframe::Frame(2, {0x05}),
         CSerialIO_TTV9920::kReplyMs,
         Late::InWindow,
         {0x01, 0x00},
         {0x01, 0x80},
         1},
        {"ShiHui: a late acceptance", shiHui, keyframe::ShiHuiKey(1, true),
         keyframe::ShiHuiKey(2, true), CSerialIO_ShiHui::kReplyMs, Late::InWindow, B("OK\r"),
         B("OK\r"), 1},
        {"ShiHui: a late refusal", shiHui, keyframe::ShiHuiKey(1, true),
         keyframe::ShiHuiKey(2, true), CSerialIO_ShiHui::kReplyMs, Late::InWindow, B("ER\r"),
         B("OK\r"), 1},
        {"ShiHui: no late reply",
         shiHui,
         keyframe::ShiHuiKey(1, true),
         keyframe::ShiHuiKey(2, true),
         CSerialIO_ShiHui::kReplyMs,
         Late::None,
         {},
         B("OK\r"),
         1},
        {"DSK50D: a late end of the command", dsk, keyframe::Dsk50dSetKey(1, true),
         keyframe::Dsk50dSetKey(2, true), CSerialSwitchIO::kReplyMs, Late::InWindow, dskDone,
         dskDone, 1},
        {"DSK50D: a late status with the keys in the other state", dsk,
         keyframe::Dsk50dSetKey(1, true), keyframe::Dsk50dSetKey(2, true),
         CSerialSwitchIO::kReplyMs, Late::InWindow, dskAllOff, dskDone, 1},
        xpr.operator()<CSerialIO_LeitchXpr>(
            "Leitch XPR: a late answer is noted; the settling time passes",
            B(leitch::XprTake(1, 1)), B(leitch::XprTake(2, 2))),
        xpr.operator()<CSerialIO_LeitchXprAS>(
            "Leitch XPR AS: a late answer is noted; the settling time passes",
            B(leitch::XprAsTake(1, 1)), B(leitch::XprAsTake(2, 2))),
        {"Quartz: a late update", quartz, quartzFirst, quartzSecond, CSerialSwitchIO::kReplyMs,
         Late::InWindow, B(".UV001,001\r"), B(".UV002,003\r"), 1},
        {"Quartz: a late refusal", quartz, quartzFirst, quartzSecond, CSerialSwitchIO::kReplyMs,
         Late::InWindow, B(".E\r"), B(".UV002,003\r"), 1},
        {"Quartz: the update of the first route, after its wait", quartz, quartzFirst, quartzSecond,
         CSerialSwitchIO::kReplyMs, Late::Named, B(".UV001,001\r"), B(".UV002,003\r"), 1},
    };
    constexpr uint32_t kStepMs = 25;
    const auto ready = [](std::future<int> &call) {
        return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    };
    int port = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        devtest::ManualTime time;
        kit::SimLine<kestsim::ScriptedPeer> line(plat::SerialPortKind::COM, port);
        kestsim::ScriptedPeer &peer = line.Peer();
        const Duo duo = c.make();
        ASSERT_TRUE(duo.open(port++));
        // The switch says `bytes`; whether the model has them, in real time: the clock waits.
        const auto say = [&](const Bytes &bytes) {
            const size_t heard = duo.heard();
            return peer.Send(bytes) &&
                   devtest::Eventually([&] { return duo.heard() >= heard + bytes.size(); });
        };
        // Whether `frame` has gone out; a switch that polls asks once for a frame the model
        // holds, which the model wrote when it began to hold it.
        bool polled = false;
        uint32_t polledTick = 0;
        const auto out = [&](const Bytes &frame) {
            const bool pending = duo.pending && duo.pending();
            if (pending && !polled) {
                polledTick = plat::GetTickCount();
                say(duo.poll);
            }
            polled = pending;
            return Contains(peer.Received(), frame);
        };

        CCallingUnit unit;
        auto first = std::async(std::launch::async, [&] {
            CCallingUnit::Scope bound(&unit);
            return duo.first();
        });
        const devtest::FinishStepping firstEnds(first);
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return out(c.firstFrame); }, kStepMs, 1000))
            << "the first frame went out";
        const uint32_t firstOut = duo.pending ? polledTick : plat::GetTickCount();
        if (c.timedOut) {
            ASSERT_TRUE(devtest::AdvanceUntil([&] { return ready(first); }, 50, 20000));
        } else {
            unit.GiveUpCall(true);
            ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready)
                << "the given-up call ended at once";
        }
        first.get();
        peer.ClearReceived();

        auto second = std::async(std::launch::async, [&] { return duo.second(); });
        const devtest::FinishStepping secondEnds(second);
        if (c.late == Late::InWindow) {
            // Past the line's turnaround gaps: a frame not held back would be out.
            EXPECT_FALSE(devtest::AdvanceUntil([&] { return out(c.secondFrame); }, kStepMs,
                                               std::min<uint32_t>(c.replyMs / 2, 200)))
                << "the next frame waits for the late reply";
            ASSERT_TRUE(say(c.lateReply));
        }
        ASSERT_TRUE(
            devtest::AdvanceUntil([&] { return out(c.secondFrame); }, kStepMs, c.replyMs + 1000))
            << "the next frame went out";
        if (!c.timedOut) {
            const uint32_t waited = plat::TickElapsed(firstOut);
            if (c.late == Late::InWindow && c.endsWindow) {
                EXPECT_LT(waited, c.replyMs) << "as soon as the late reply had come";
            } else {
                EXPECT_GE(waited, c.replyMs) << "once the window had passed";
            }
        }
        if (c.late == Late::Named) {
            ASSERT_TRUE(say(c.lateReply));
        }
        devtest::WaitQuiet(2000);
        if (c.awaits) {
            EXPECT_FALSE(ready(second)) << "the late reply answered nothing of the next request";
        }
        if (!c.wrote.empty()) {
            EXPECT_TRUE(peer.WaitForContains(c.wrote, 5000)) << "the model answered it";
        }
        ASSERT_TRUE(peer.Send(c.own));
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return ready(second); }, kStepMs, 5000));
        EXPECT_EQ(second.get(), c.result) << "its own reply answered it";
        EXPECT_EQ(Count(peer.Received(), c.secondFrame), 1u) << "on its first try";
        if (duo.kept) {
            EXPECT_TRUE(devtest::Eventually(duo.kept)) << "every reply reached the model";
        }
    }
}
