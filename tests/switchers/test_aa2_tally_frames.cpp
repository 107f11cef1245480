// The AA2 frames and the Talley and VM3000 commands byte for byte; the AA2 and VM3000 stream
// decoders on good, bad-check, refused, cut-off, stray and split input, in every chunking; the
// AA2 reply texts of both dialects.
#include "tests/kit/DecoderChunks.h"
#include "drivers/switchers/aa2/Aa2Frames.h"
#include "drivers/switchers/tally/TallyFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace swframe;

namespace {

// Lets frame bodies be written as string literals, one byte per character.
Bytes B(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Takes `a` by value and appends `b`, so nested calls such as Cat(Cat({0x01}, body), {0x04}) build
// an SOH, body, EOT frame without touching the operands.
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An event as kind letter, text and check: "A", "N", "P", "R<text>" or "X<text>" (bad check).
std::string Show(const Aa2Event &e)
{
    // Ack, Nak and Poll become single letters. A reply breaks out of the switch to add its text,
    // marked X instead of R when its check failed, so a bad-check frame still shows which frame it
    // was, e.g. "XDQN0B".
    switch (e.kind) {
    case Aa2Event::Kind::Ack:
        return "A";
    case Aa2Event::Kind::Nak:
        return "N";
    case Aa2Event::Kind::Poll:
        return "P";
    case Aa2Event::Kind::Reply:
        break;
    }
    return (e.checkOk ? "R" : "X") + e.text;
}

// A reply as letter, output and input.
std::string Show(const Vm3000Reply &r)
{
    return std::string(1, r.letter) + "," + std::to_string(r.output) + "," +
           std::to_string(r.input);
}

} // namespace

TEST(Aa2Frames, CommandsByteForByte)
{
    // Each case holds the frame the code built and the bytes expected. The two dialects differ
    // only in the order of the digit pairs: input 4 and output 1 give "N0401" for AA2 but "N0104"
    // for VRS1620. An input, output or query outside 0..255 is expected to give no bytes at all.
    struct Case {
        const char *what;
        Bytes got;
        Bytes want;
    } cases[] = {
        {"AA2 switch: input 4 before output 1", Aa2Switch(Aa2Dialect::Aa2, 4, 1),
         Cat(Cat({0x01}, B("AS01N0401T0C")), {0x04})},
        {"VRS1620 switch: output 1 before input 4", Aa2Switch(Aa2Dialect::Vrs1620, 4, 1),
         Cat(Cat({0x01}, B("AS01N0104T0C")), {0x04})},
        {"query of output 1", Aa2Query(1), Cat(Cat({0x01}, B("QDN015A")), {0x04})},
        {"upper-case digits", Aa2Switch(Aa2Dialect::Aa2, 0xAB, 0x1F),
         Cat(Cat({0x01}, B("AS01NAB1FT")), Cat(B(Aa2Check("AS01NAB1FT")), {0x04}))},
        {"input past a byte", Aa2Switch(Aa2Dialect::Aa2, 256, 0), {}},
        {"negative output", Aa2Switch(Aa2Dialect::Vrs1620, 0, -1), {}},
        {"query past a byte", Aa2Query(256), {}},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(Aa2Check("DQN0B"), "29");
    EXPECT_EQ(Aa2Check("DQN0A"), "2A") << "'0' plus the high nibble, hex low nibble";
    EXPECT_EQ(Aa2Check(std::string(1, '\xC1')), "<1") << "'0' plus a high nibble past 9";
}

TEST(Aa2Frames, DecoderInEveryChunking)
{
    // Flipping the low bit of the byte before EOT spoils the last check character while keeping
    // the frame whole, so the decoder must report it as X rather than drop it.
    const Bytes ack{0x06}, nak{0x15};
    const Bytes dq = Aa2Frame("DQ", "N0B");
    Bytes badDq = dq;
    badDq[badDq.size() - 2] ^= 0x01;
    struct Case {
        const char *what;
        Bytes input;
        std::vector<std::string> events;
    } cases[] = {
        {"ACK after noise", Cat({'x', 0x7F}, ack), {"A"}},
        {"NAK", nak, {"N"}},
        {"a framed reply", dq, {"RDQN0B"}},
        {"a reply whose check does not hold", badDq, {"XDQN0B"}},
        {"a lower-case check still holds", Cat(Cat({0x01}, B("DQN0A2a")), {0x04}), {"RDQN0A"}},
        {"a frame cut off by another", Cat(Cat({0x01}, B("DQN")), dq), {"RDQN0B"}},
        {"a frame cut off by ACK", Cat(Cat({0x01}, B("DQ")), ack), {"A"}},
        {"polls outside frames only",
         Cat(Cat({'#'}, Aa2Frame("D#", "")), {'#'}),
         {"P", "RD#", "P"}},
        {"EOT outside a frame is stray", Cat({0x04}, ack), {"A"}},
        {"a frame too short for its check", {0x01, 'Z', 0x04}, {"X"}},
        {"one reply after another", Cat(Cat(ack, dq), nak), {"A", "RDQN0B", "N"}},
    };
    // Each input is fed in every split and the shown events compared. The factory lambda builds a
    // new decoder for each run, so one chunking's leftover state cannot reach the next. The cases
    // expect that an SOH inside an open frame restarts it, and that '#' is a poll outside a frame
    // but plain text inside one.
    for (const auto &c : cases)
        kit::ExpectInEveryChunking(
            c.what, c.input, c.events, [] { return CAa2Decoder(); },
            [](const Aa2Event &e) { return Show(e); });
}

TEST(Aa2Frames, OverlongFrameIsDroppedAndResetForgetsAnOpenOne)
{
    // The runaway frame overruns kMaxPending by ten bytes and is expected to yield no event even
    // after its EOT. Once Reset drops the open "DQ", the rest "N0B29" is outside any frame.
    // Without the reset it would complete DQN0B with its matching check "29" and give a reply.
    CAa2Decoder decoder;
    Bytes runaway{0x01};
    runaway.insert(runaway.end(), CAa2Decoder::kMaxPending + 10, 'A');
    runaway.push_back(0x04);
    EXPECT_TRUE(decoder.Feed(runaway.data(), runaway.size()).empty());
    const Bytes open{0x01, 'D', 'Q'};
    decoder.Feed(open.data(), open.size());
    decoder.Reset();
    const Bytes rest = B("N0B29\x04");
    EXPECT_TRUE(decoder.Feed(rest.data(), rest.size()).empty());
}

TEST(Aa2Frames, ReplyTextsOfBothDialects)
{
    struct Case {
        const char *what;
        Aa2Dialect dialect;
        std::string text;
        Aa2Reply want;
    } cases[] = {
        {"AA2 DQ", Aa2Dialect::Aa2, "DQN0B", {true, false, 11, 11}},
        {"AA2 DQ locked", Aa2Dialect::Aa2, "DQL03", {true, true, 3, 3}},
        {"VRS1620 DQ", Aa2Dialect::Vrs1620, "DQ010BL", {true, true, 11, 11, 1}},
        {"VRS1620 DQ of an output past the table",
         Aa2Dialect::Vrs1620,
         "DQ2A0BN",
         {true, false, 11, 11, 42}},
        {"DQ input past the table", Aa2Dialect::Aa2, "DQN20", {true, false, -1, -1}},
        {"DQ without digits", Aa2Dialect::Aa2, "DQ", {true, false, -1, -1}},
        {"DR", Aa2Dialect::Aa2, "DRL.05.1F", {true, true, 5, 31}},
        {"DR second past the table", Aa2Dialect::Vrs1620, "DRN.05.40", {true, false, 5, -1}},
        {"unknown text", Aa2Dialect::Aa2, "XX0102", {}},
        {"empty text", Aa2Dialect::Aa2, "", {}},
    };
    // Fields are compared one by one, in the order of the initialisers above: ok, locked, input,
    // second, output. The unknown and empty texts expect a default Aa2Reply.
    for (const auto &c : cases) {
        const Aa2Reply got = Aa2ParseReply(c.dialect, c.text);
        EXPECT_EQ(got.ok, c.want.ok) << c.what;
        EXPECT_EQ(got.locked, c.want.locked) << c.what;
        EXPECT_EQ(got.input, c.want.input) << c.what;
        EXPECT_EQ(got.second, c.want.second) << c.what;
        EXPECT_EQ(got.output, c.want.output) << c.what;
    }
}

TEST(TallyFrames, CommandsByteForByte)
{
    // The expected Talley command is 48 bytes, an eight-byte head followed by zeros. The number
    // goes in the head's last byte: 17 gives 0x11, and 0x104 keeps only 0x04.
    Bytes talley17(48, 0x00);
    const uint8_t head[] = {0x02, 0x00, 0x2C, 0x01, 0x01, 0x00, 0x02, 0x11};
    std::copy(std::begin(head), std::end(head), talley17.begin());
    EXPECT_EQ(TalleyCommand(17), talley17);
    EXPECT_EQ(TalleyCommand(0x104)[7], 0x04) << "the low eight bits";

    // A switch is 'Z', the letter, three-digit output, three-digit input and CR, so 2 and 15 give
    // "002015". Any value above 999 or below zero is expected to give no bytes.
    EXPECT_EQ(Vm3000Command('S', 2, 15), B("ZS002015\r"));
    EXPECT_EQ(Vm3000Command('S', 1, 7), B("ZS001007\r"));
    EXPECT_EQ(Vm3000Command('R', 64), B("ZR064\r")) << "a read has no input";
    EXPECT_TRUE(Vm3000Command('S', 1000, 1).empty());
    EXPECT_TRUE(Vm3000Command('S', -1, 1).empty());
    EXPECT_TRUE(Vm3000Command('S', 1, 1000).empty());
}

TEST(TallyFrames, Vm3000DecoderInEveryChunking)
{
    using R = Vm3000Reply;
    struct Case {
        const char *what;
        Bytes input;
        std::vector<R> replies;
    } cases[] = {
        {"done", B("ZY\r"), {{'Y'}}},
        {"refused", B("ZN\r"), {{'N'}}},
        {"a read's answer", B("ZR002015\r"), {{'R', 2, 15}}},
        {"acknowledged, then answered", B("ZY\r\nZR064001\r"), {{'Y'}, {'R', 64, 1}}},
        {"a read cut short", B("ZR00\rZY"), {{'R'}, {'Y'}}},
        {"another letter", B("ZQ\r"), {{'Q'}}},
        {"line ends and NULs between", Bytes{0x0D, 0x0A, 0x00, 'Z', 'Y'}, {{'Y'}}},
    };
    // Replies are compared as text through Show. A bare {'R'} keeps the default numbers, as a read
    // cut short by CR is expected to produce. A final "ZY" with no CR still counts as a reply.
    for (const auto &c : cases) {
        std::vector<std::string> want;
        for (const R &r : c.replies) want.push_back(Show(r));
        kit::ExpectInEveryChunking(
            c.what, c.input, want, [] { return CVm3000Decoder(); },
            [](const R &r) { return Show(r); });
    }
}
