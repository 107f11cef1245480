// The text switches' frames as bytes: the BW120's fixed-width digits and ranges, the DLKD
// check over the hexadecimal body for both models, the Quartz take's and interrogate's fixed
// fields, and the Quartz router's lines out of the stream in every chunking.
#include "drivers/switchers/text/TextSwitchFrames.h"
#include "tests/kit/DecoderChunks.h"

#include <gtest/gtest.h>

#include <string>

using swframe::Bytes;
using swframe::QuartzReply;

namespace {

Bytes B(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// "U VA 3 12" and the like; "?" for a line of no reply.
std::string Show(const QuartzReply &reply)
{
    switch (reply.kind) {
    case QuartzReply::Kind::Update:
    case QuartzReply::Kind::Answer:
        return std::string(reply.kind == QuartzReply::Kind::Update ? "U " : "A ") + reply.levels +
               " " + std::to_string(reply.output) + " " + std::to_string(reply.input);
    case QuartzReply::Kind::Error:
        return "E";
    case QuartzReply::Kind::Other:
        break;
    }
    return "?";
}

} // namespace

TEST(TextFrames, Bw120DigitsAndRanges)
{
    EXPECT_EQ(swframe::Bw120Command(1, 5),
              (Bytes{0x20, 0x31, 0x31, 0x30, 0x35, 0x31, 0x31, 0x31, 0x0D, 0x00}));
    EXPECT_EQ(swframe::Bw120Command(12, 150),
              (Bytes{0x20, 0x31, 0x31, 0x39, 0x39, 0x31, 0x31, 0x39, 0x0D, 0x00}));
    EXPECT_EQ(swframe::Bw120Command(-3, 0),
              (Bytes{0x20, 0x31, 0x31, 0x30, 0x31, 0x31, 0x31, 0x31, 0x0D, 0x00}));
    EXPECT_EQ(swframe::Bw120Command(2, 47).size(), 10u);
}

TEST(TextFrames, DlkdBodyAndCheck)
{
    // W^R^V^x^'0'^'0'^y^'0'^'2' = 0x50.
    EXPECT_EQ(swframe::DlkdWrite('V', 0, 2),
              (Bytes{0x01, 'W', 'R', 'V', 'x', '0', '0', 'y', '0', '2', '5', '0', 0x04}));
    const Bytes d = swframe::DlkdWrite('D', 1, 15);
    ASSERT_EQ(d.size(), 13u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 10),
              (Bytes{0x01, 'W', 'R', 'D', 'x', '0', '1', 'y', '0', 'F'}));
    uint8_t check = 0;
    for (size_t i = 1; i < 10; ++i) check ^= d[i];
    const char hex[] = "0123456789ABCDEF";
    EXPECT_EQ(d[10], hex[check >> 4]);
    EXPECT_EQ(d[11], hex[check & 0x0F]);
    EXPECT_EQ(d[12], 0x04);
}

TEST(TextFrames, QuartzFields)
{
    const Bytes take = swframe::QuartzTake("VABCDEFG", 1, 12);
    const std::string text = ".SVABCDEFG001,012\r";
    EXPECT_EQ(take, Bytes(text.begin(), text.end()));
    EXPECT_EQ(take.size(), 18u);
    const Bytes wide = swframe::QuartzTake("V", 1234, 7);
    EXPECT_EQ(std::string(wide.begin(), wide.end()), ".SV999,007\r") << "fields keep three digits";
    EXPECT_EQ(swframe::QuartzInterrogate('A', 12), B(".IA012\r"));
    EXPECT_EQ(swframe::QuartzInterrogate('V', -4), B(".IV000\r"));
}

TEST(TextFrames, QuartzLinesInEveryChunking)
{
    const struct {
        const char *what;
        Bytes input;
        std::vector<std::string> replies;
    } cases[] = {
        {"an update on several levels", B(".UVA003,012\r"), {"U VA 3 12"}},
        {"an answer", B(".AB064,001\r"), {"A B 64 1"}},
        {"a refusal", B(".E\r"), {"E"}},
        {"short numbers", B(".UV7,9\r"), {"U V 7 9"}},
        {"empty lines and LF between lines", B("\r\r.E\r\n.AV001,002\n"), {"E", "A V 1 2"}},
        {"lines of no reply",
         B("OK\r.UV001\r.U001,002\r.AV1234,5\r.E1\r.X\r"),
         {"?", "?", "?", "?", "?", "?"}},
        {"a line with no end yet", B(".UV001,002"), {}},
        {"one line after another", B(".UV001,002\r.E\r.AV002,003\r"), {"U V 1 2", "E", "A V 2 3"}},
    };
    for (const auto &c : cases)
        kit::ExpectInEveryChunking(
            c.what, c.input, c.replies, [] { return swframe::CQuartzDecoder(); }, &Show);
}

// A runaway line is reported once where it passes the bound and dropped up to its end, so the
// decoder holds at most the bound; the next line reads whole. Reset forgets an open line.
TEST(TextFrames, QuartzOverlongLineAndReset)
{
    swframe::CQuartzDecoder decoder;
    Bytes runaway(swframe::CQuartzDecoder::kQuartzLineMax * 3, 'x');
    const Bytes next = B("\r.E\r");
    runaway.insert(runaway.end(), next.begin(), next.end());
    const auto got = decoder.Feed(runaway.data(), runaway.size());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Show(got[0]), "?");
    EXPECT_EQ(Show(got[1]), "E");

    const Bytes full = B(std::string(swframe::CQuartzDecoder::kQuartzLineMax, '1') + "\r");
    ASSERT_EQ(decoder.Feed(full.data(), full.size()).size(), 1u) << "a line of the bound is whole";

    const Bytes open = B(".UV001,");
    EXPECT_TRUE(decoder.Feed(open.data(), open.size()).empty());
    decoder.Reset();
    const Bytes rest = B("002\r");
    const auto after = decoder.Feed(rest.data(), rest.size());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Show(after[0]), "?") << "the tail of a forgotten line reads as no reply";
}
