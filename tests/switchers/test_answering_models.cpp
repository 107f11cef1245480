// Every switch protocol that awaits its switch's answer starts each request afresh: what was
// received before the request (half a reply, a whole reply the decoder would stop at, a reply
// already read) does not answer it. Each model's request runs on a port that is not open: it
// arms its try, fails at once on the write, and the bytes that then come are fed straight in.
// What the switch says before a request's frame went out still reaches the model, however late
// the line hands it on: a message is kept and acknowledged, a report kept, a poll answered,
// and none of it answers the request, whose own reply does.
#include "drivers/switchers/aa2/CSerialIO_AA2.h"
#include "drivers/switchers/binary/CVideoSwitch_APS1602.h"
#include "drivers/switchers/binary/CVideoSwitch_BDS1602CP.h"
#include "drivers/switchers/keyers/CVideoAux_DSK50D.h"
#include "drivers/switchers/keyers/CVideoAux_ShiHui.h"
#include "drivers/switchers/leitch/CSerialIO_LeitchXpr.h"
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

// A protocol whose next block from the line is held before its receive path, until released:
// a request written meanwhile comes after it in the line's stream.
template <class Protocol> class CHeld : public Protocol {
public:
    template <class... Args> explicit CHeld(Args &&...args) : Protocol(std::forward<Args>(args)...)
    {
    }
    // A held delivery goes on first: the retire's close waits for the port's deliveries.
    void Retire()
    {
        LetGo();
        Protocol::Retire();
    }
    // Opens the protocol on COM port `port`.
    bool OpenOn(int port)
    {
        CSerialIO::Line line = this->GetLine();
        line.port = static_cast<uint16_t>(port);
        line.portClass = CSerial_RS232::GetClassID();
        this->SetLine(line);
        return this->DevOpen() == 1;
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
        return Protocol::Receive(port, data, place);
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
        Bytes wrote = {}; // what the model writes back for what came first
    };
    const Bytes m2100Status = m2100::Packet(m2100::Block(m2100::kReply, {0x0D, 0x01}));
    const Bytes m2100Mask = m2100::Packet(m2100::Block(m2100::kReply, {0x0C, 0x05}));
    const Bytes m21Message{0x02, 0x03, 0x10, 0x01, 0x02, 0xEA};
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
        EXPECT_EQ(request.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "what came first answered nothing";
        EXPECT_TRUE(devtest::Eventually(model.kept)) << "and reached the model";
        if (!c.wrote.empty()) {
            EXPECT_TRUE(line.Peer().WaitForContains(c.wrote, 5000)) << "which wrote back";
        }
        ASSERT_TRUE(line.Peer().Send(c.own));
        EXPECT_EQ(request.get(), c.result) << "the request's own reply answered it";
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
