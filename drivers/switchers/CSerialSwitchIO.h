// The base of the serial switchers' protocol objects: the line settings of a model, the one
// request loop (tries that grow once the device has answered, reply wait, pause between
// tries), direct writes for the models that await no reply and an optional hexadecimal dump of
// every frame written; what a model's decoder gathers from the line is kept under the base's
// receive lock (Received). A model whose switch answers builds on CAnsweringSwitchIO, the
// answering core of every request-and-reply line.
//
// A protocol object's exchanges are one at a time: a request (all its tries) and a direct
// write never fall inside another's, whichever device on the line sends them.
#pragma once

#include "devext/device/CSerialIO.h"
#include "drivers/KsOvra20Api.h"
#include "drivers/model/DeviceCalls.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

class KSOVRA20_API CSerialSwitchIO : public CSerialIO {
public:
    static constexpr uint32_t kReplyMs = 1000;
    static constexpr uint32_t kPauseMs = 50;
    static constexpr uint32_t kLockTimeoutMs = 30000;

    // How a model's requests go: tries until the device first answers and from then on, the
    // reply wait and the pause between tries, the log type every frame written goes to in
    // hexadecimal (null: none) and how long a call waits for the line while another
    // exchange holds it (then it gives up and sends nothing).
    struct Exchange {
        int firstTries = 1;
        int answeredTries = 3;
        uint32_t replyMs = kReplyMs;
        uint32_t pauseMs = kPauseMs;
        const char *dumpType = nullptr;
        uint32_t lockTimeoutMs = kLockTimeoutMs;
    };

    int GetTries() const { return m_nTries.load(); }

    // The line's WriteFrame as a device call: on a task unit's thread that is to stop (or has
    // given up its call, also while it waits out the quiet or for the line) it writes nothing,
    // nor after the exchange's lock bound: 0.
    int WriteFrame(const std::vector<uint8_t> &frame, const std::function<void()> &arm = {});
    // The request loop: alone on the line, up to the current tries, the pause apart, arms the
    // try, writes the frame and waits for a reply, which the hooks' test judges (none: any
    // reply will do). The arm and the test run under the receive lock. Any reply raises the
    // tries to their answered value. 1 when a reply was accepted; 0 at once when the line
    // does not take the frame. `result` (when given) tells how the request ended. The line's
    // quiet is waited out before the line is taken, so the call keeps no other device off the
    // line meanwhile. On a task unit's thread the unit's stop (unless the hooks carry a stop
    // of their own) ends the request as Closed, and a thread that is to stop sends nothing,
    // nor does one whose unit stops or gives up its call while it waits out the quiet or for
    // the line, nor one that waited past the exchange's lock bound (Closed too).
    int SendRequest(const std::vector<uint8_t> &frame, const TryHooks &hooks = {},
                    RequestResult *result = nullptr);

protected:
    CSerialSwitchIO(const Line &line, const Exchange &exchange);
    explicit CSerialSwitchIO(const Line &line);
    int DevWrite(const char *data, int length) override;

    // Runs `use` alone on the line (no request or frame of this object comes between), as a
    // device call on the line: the wait for the line ends once the calling thread's unit stops
    // or gives up its call, or after the exchange's lock bound; then nothing runs and `given`
    // (a default value when not set) is what it returns.
    template <class Use, class Result = std::invoke_result_t<Use &>>
    Result AloneUnlessGivenUp(Use use, Result given = Result{})
    {
        LineTaken how = LineTaken::Yes;
        Result result = AloneUnless(
            CCallingUnit::CurrentStop(),
            [&]() -> Result {
                // A stop, or the call given up, while it waited for the line.
                if (CCallingUnit::Stopped()) return given;
                return use();
            },
            given, m_exchange.lockTimeoutMs, &how);
        if (how == LineTaken::Bound) LineStillTaken();
        return result;
    }
    // Feeds a received block to `decoder` under the receive lock: the events it completes
    // (none for an empty block).
    template <class Decoder> auto Decode(Decoder &decoder, const pointer_t &data) const
    {
        const auto *bytes = static_cast<const uint8_t *>(data.data);
        const size_t length = bytes && data.length > 0 ? static_cast<size_t>(data.length) : 0;
        return Received([&] { return decoder.Feed(length ? bytes : nullptr, length); });
    }
    // The same, with `keep` given the events while the lock is still held (a model keeps what
    // they report for the request side there).
    template <class Decoder, class Keep>
    auto Decode(Decoder &decoder, const pointer_t &data, Keep keep) const
    {
        return Received([&] {
            auto events = Decode(decoder, data);
            keep(events);
            return events;
        });
    }

private:
    // Logs a call that gives up after the lock's bound.
    static void LineStillTaken();

    const Exchange m_exchange;
    std::atomic<int> m_nTries;
};
