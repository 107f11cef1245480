// The frames of the text-framed serial switches and matrices: the encoders of their commands,
// and the stream decoders of those that answer. No port, no lock.
#pragma once

#include "devext/device/CStreamDecoder.h"
#include "drivers/KsOvra20Api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace swframe {

using Bytes = std::vector<uint8_t>;

// BW120: " 11" tens units "11" channel, CR, NUL; the channel held to 1..9 and the entry to
// 1..99, so the text is always eight characters.
constexpr int kBw120Channels = 9;
KSOVRA20_API Bytes Bw120Command(int channel, int entry);

// DLKD: SOH 'W' 'R' kind 'x' OO 'y' II CC EOT, the 0-based output and input and the XOR of
// the bytes from 'W' to the input's last digit, each as two upper-case hexadecimal digits.
// `kind` is 'V' for the DLKD7200 and 'D' for the DLKD7100.
KSOVRA20_API Bytes DlkdWrite(char kind, int output, int input);

// Quartz: ".S", the level letters, the output and the input as three decimal digits
// (1-based, as given, held to 0..kQuartzNumberMax) separated by a comma, CR. The router answers it
// only when it changed the route (".U"), or refuses it (".E").
constexpr int kQuartzNumberMax = 999;
KSOVRA20_API Bytes QuartzTake(const std::string &levels, int output, int input);
// Quartz: ".I", the level letter, the output as three decimal digits, CR: which input the
// output has on that level (answered ".A").
KSOVRA20_API Bytes QuartzInterrogate(char level, int output);

// One line of the Quartz router.
struct QuartzReply {
    enum class Kind {
        Update, // ".U" levels output "," input: the route made on those levels
        Answer, // ".A" level output "," input: the route standing on that level
        Error,  // ".E": a command the router did not take
        Other,  // any other line, or the head of one cut at kQuartzLineMax
    };
    Kind kind = Kind::Other;
    std::string levels; // Update, Answer
    int output = -1;
    int input = -1;
    bool operator==(const QuartzReply &) const = default;
};

// The Quartz router's lines out of the byte stream: a line ends at CR (or LF), empty lines
// are dropped. A line that grows past kQuartzLineMax bytes is reported as Other there, and the
// rest of it up to its end is dropped.
class KSOVRA20_API CQuartzDecoder : public CStreamDecoder {
public:
    static constexpr size_t kQuartzLineMax = 64;

    std::vector<QuartzReply> Feed(const uint8_t *data, size_t length);
    void Reset()
    {
        CStreamDecoder::Reset();
        m_cut = false;
    }

private:
    bool m_cut = false; // the line went past the bound: dropped up to its end
};

} // namespace swframe
