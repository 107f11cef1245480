// The base of the serial switchers' protocol objects whose switch answers its requests: the
// answering core (devext/device/CAnsweringIO.h) over the switchers' request loop. A model
// names its reply decoder and how a block of replies reads; the core does the rest of every
// request: it feeds every received block to the decoder in the line's order, starts the
// decoder afresh where the stream reaches each try's frame, keeps what the replies read and
// ends the request's wait once they read as an answer.
#pragma once

#include "devext/device/CAnsweringIO.h"
#include "drivers/switchers/CSerialSwitchIO.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace swio {

// The decoder of a switch whose every received block is one whole reply: its bytes.
class CBlockDecoder {
public:
    std::vector<std::vector<uint8_t>> Feed(const uint8_t *data, size_t length)
    {
        if (!data || length == 0) return {};
        return {std::vector<uint8_t>(data, data + length)};
    }
    void Reset() {}
};

} // namespace swio

template <class Decoder> class CAnsweringSwitchIO : public CAnsweringIO<Decoder, CSerialSwitchIO> {
protected:
    using CAnsweringIO<Decoder, CSerialSwitchIO>::CAnsweringIO;
    using RequestEnd = CSerialIO::RequestEnd;
    using RequestResult = CSerialIO::RequestResult;

    // Sends the frame through the request loop. Before each try, under the receive lock,
    // `arm` (when given) notes the request for Read. The replies' reading is the reply test.
    // `ended` and `result` as SendRequest has them.
    int Ask(const std::vector<uint8_t> &frame, const std::function<void()> &arm = {},
            RequestResult *result = nullptr, std::function<void(RequestEnd)> ended = {})
    {
        return this->SendRequest(frame, {arm, this->ReadingTest(), std::move(ended)}, result);
    }
};
