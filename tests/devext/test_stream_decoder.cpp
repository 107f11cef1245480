// The stream decoders' base: what a frame step takes goes, what it waits for is kept across
// blocks, in every chunking, and a reset forgets it.
#include "devext/device/CStreamDecoder.h"
#include "tests/kit/DecoderChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Frames 02 n and n bytes; any other byte starts none and goes, and FF drops all that is kept.
class CLengthDecoder : public CStreamDecoder {
public:
    std::vector<std::string> Feed(const uint8_t *data, size_t length)
    {
        std::vector<std::string> frames;
        Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
            if (p[0] == 0xFF) return left;
            if (p[0] != 0x02) return 1;
            if (left < 2 || left < p[1] + 2u) return 0;
            frames.emplace_back(p + 2, p + 2 + p[1]);
            return p[1] + 2u;
        });
        return frames;
    }
};

struct Case {
    const char *what;
    std::vector<uint8_t> input;
    std::vector<std::string> frames;
    size_t kept; // bytes kept at the end
};

TEST(StreamDecoder, TakesWhatTheStepTakesAndKeepsWhatItWaitsFor)
{
    const std::vector<Case> cases = {
        {"two frames", {0x02, 0x01, 'a', 0x02, 0x02, 'b', 'c'}, {"a", "bc"}, 0},
        {"stray bytes before and between", {'x', 0x02, 0x00, 'y', 0x02, 0x01, 'z'}, {"", "z"}, 0},
        {"a frame not yet complete is kept", {0x02, 0x01, 'a', 0x02, 0x03, 'b'}, {"a"}, 3},
        {"a head alone is kept", {'x', 0x02}, {}, 1},
        {"drop all", {0x02, 0x01, 'a', 0xFF, 0x02}, {"a"}, 0},
    };
    for (const Case &c : cases) {
        kit::ExpectInEveryChunking(
            c.what, c.input, c.frames, [] { return CLengthDecoder(); },
            [](const std::string &frame) { return frame; });
        CLengthDecoder whole;
        whole.Feed(c.input.data(), c.input.size());
        EXPECT_EQ(whole.Pending(), c.kept) << c.what;
    }
}

TEST(StreamDecoder, ResetForgetsAFrameNotYetComplete)
{
    CLengthDecoder decoder;
    const std::vector<uint8_t> start = {0x02, 0x03, 'a'};
    EXPECT_TRUE(decoder.Feed(start.data(), start.size()).empty());
    decoder.Reset();
    EXPECT_EQ(decoder.Pending(), 0u);
    const std::vector<uint8_t> rest = {'b', 'c', 0x02, 0x01, 'd'};
    EXPECT_EQ(decoder.Feed(rest.data(), rest.size()), std::vector<std::string>{"d"});
    EXPECT_TRUE(decoder.Feed(nullptr, 0).empty());
}

} // namespace
