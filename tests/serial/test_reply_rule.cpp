// The reply rule without a port or a thread: a block at a place in the line's stream against the
// frame on the line; the readings of replies to that frame and to the one before; a frame left
// without its reply, abandoned at a tick with a reply window, and the wait the next frame owes
// it at a later tick.
#include "devext/device/CReplyRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using ReplyCheck = CReplyRule::ReplyCheck;
using Reading = std::optional<ReplyCheck>;

struct Block {
    std::optional<uint64_t> at; // its place in the stream; none: handed on as received now
    size_t length;
};

struct Placed {
    size_t early;
    bool begins;
    bool operator==(const Placed &) const = default;
};

} // namespace

TEST(ReplyRuleTables, ABlockBelongsToTheFrameItFollowsAndTheFirstAfterTheFrameBeginsItsReplies)
{
    const struct {
        const char *what;
        std::optional<uint64_t> frameAt; // the frame on the line; none: no frame since the port
        bool newPortFirst;               // a new port after the frame
        std::vector<Block> blocks;
        std::vector<Placed> placed;
    } cases[] = {
        {"after the frame", 10, false, {{10, 3}}, {{0, true}}},
        {"wholly before it", 10, false, {{4, 3}}, {{3, false}}},
        {"across it", 10, false, {{8, 5}}, {{2, true}}},
        {"ending at it", 10, false, {{7, 3}}, {{3, false}}},
        {"received now", 10, false, {{std::nullopt, 4}}, {{0, true}}},
        {"each frame begins once", 10, false, {{10, 3}, {13, 2}}, {{0, true}, {0, false}}},
        {"a late block of the exchange before, then the frame's",
         10,
         false,
         {{4, 3}, {7, 5}},
         {{3, false}, {3, true}}},
        {"with no frame since the port opened nothing begins",
         std::nullopt,
         false,
         {{0, 3}},
         {{0, false}}},
        {"a new port's stream starts at 0", 100, true, {{0, 3}}, {{0, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CReplyRule rule;
        if (c.frameAt) rule.Mark(*c.frameAt);
        if (c.newPortFirst) rule.NewPort();
        std::vector<Placed> placed;
        for (const Block &block : c.blocks) {
            const CReplyRule::BlockPlace where =
                rule.Place(block.at ? &*block.at : nullptr, block.length);
            placed.push_back({where.early, where.begins});
        }
        EXPECT_EQ(placed, c.placed);
    }
}

TEST(ReplyRuleTables, OnlyReadingsOfTheFramesOwnRepliesAnswerIt)
{
    struct Noted {
        Reading reading;
        bool early; // a reply from before the frame
    };
    const struct {
        const char *what;
        std::vector<Noted> noted;
        int blocks;     // blocks of a protocol that reads no replies
        bool nextFrame; // another frame marked after them
        std::vector<bool> news;
        Reading reading; // of the frame on the line
        Reading earlier; // of the frame before it
        bool answered;   // the frame on the line was answered
    } cases[] = {
        {"a reading of its replies",
         {{ReplyCheck::Accept, false}},
         0,
         false,
         {true},
         ReplyCheck::Accept,
         std::nullopt,
         true},
        {"replies from before it",
         {{ReplyCheck::Accept, true}},
         0,
         false,
         {false},
         std::nullopt,
         ReplyCheck::Accept,
         false},
        {"replies that tell nothing",
         {{std::nullopt, false}},
         0,
         false,
         {false},
         std::nullopt,
         std::nullopt,
         false},
        {"the last reading stands",
         {{ReplyCheck::KeepWaiting, false}, {ReplyCheck::Refuse, false}},
         0,
         false,
         {true, true},
         ReplyCheck::Refuse,
         std::nullopt,
         true},
        {"a plain block", {}, 1, false, {}, std::nullopt, std::nullopt, true},
        {"a new frame: the reading becomes the earlier one",
         {{ReplyCheck::Retry, false}},
         1,
         true,
         {true},
         std::nullopt,
         ReplyCheck::Retry,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CReplyRule rule;
        const uint64_t first = rule.Mark(0);
        std::vector<bool> news;
        for (const Noted &n : c.noted) news.push_back(rule.Note(n.reading, n.early));
        for (int i = 0; i < c.blocks; ++i) rule.Count();
        const uint64_t onLine = c.nextFrame ? rule.Mark(5) : first;
        EXPECT_EQ(news, c.news);
        EXPECT_EQ(rule.ReadingOf(false), c.reading);
        EXPECT_EQ(rule.ReadingOf(true), c.earlier);
        EXPECT_EQ(rule.AnsweredSince(onLine), c.answered);
        if (onLine != first) {
            EXPECT_FALSE(rule.AnsweredSince(first)) << "no longer on the line";
        }
    }
}

TEST(ReplyRuleTables, AnAbandonedFrameHoldsTheNextOneUntilItsReplyOrItsWindowEnds)
{
    constexpr uint32_t kAt = 1000;
    constexpr uint32_t kWindow = 600;
    enum class After { Nothing, Reading, EarlyReading, NextFrame, NewPort };
    const struct {
        const char *what;
        Reading before; // its replies' reading when it was given up
        uint32_t at;    // the tick its frame went out
        After after;    // what came after it was given up
        Reading reading;
        uint32_t now;
        uint32_t left;
    } cases[] = {
        {"as it went out", std::nullopt, kAt, After::Nothing, {}, kAt, kWindow},
        {"within the window", std::nullopt, kAt, After::Nothing, {}, kAt + 200, 400},
        {"at its end", std::nullopt, kAt, After::Nothing, {}, kAt + kWindow, 0},
        {"past it", std::nullopt, kAt, After::Nothing, {}, kAt + 5000, 0},
        {"across the tick count's wrap",
         std::nullopt,
         0xFFFFFF00u,
         After::Nothing,
         {},
         0x100,
         kWindow - 0x200},
        {"answered before it was given up",
         ReplyCheck::Accept,
         kAt,
         After::Nothing,
         {},
         kAt + 200,
         0},
        {"asked to wait on before it was given up",
         ReplyCheck::KeepWaiting,
         kAt,
         After::Nothing,
         {},
         kAt + 200,
         400},
        {"its reply came", std::nullopt, kAt, After::Reading, ReplyCheck::Refuse, kAt + 200, 0},
        {"its reply asks to wait on", std::nullopt, kAt, After::Reading, ReplyCheck::KeepWaiting,
         kAt + 200, 400},
        {"a reply to the frame before it", std::nullopt, kAt, After::EarlyReading,
         ReplyCheck::Accept, kAt + 200, 400},
        {"another frame went out", std::nullopt, kAt, After::NextFrame, {}, kAt + 200, 0},
        {"a new port", std::nullopt, kAt, After::NewPort, {}, kAt + 200, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CReplyRule rule;
        const uint64_t frame = rule.Mark(0);
        rule.Note(c.before, false);
        rule.Abandon(frame, c.at, kWindow);
        switch (c.after) {
        case After::Nothing:
            break;
        case After::Reading:
            rule.Note(c.reading, false);
            break;
        case After::EarlyReading:
            rule.Note(c.reading, true);
            break;
        case After::NextFrame:
            rule.Mark(3);
            break;
        case After::NewPort:
            rule.NewPort();
            break;
        }
        EXPECT_EQ(rule.AbandonedWindowLeft(c.now), c.left);
    }

    // A frame no longer on the line is not abandoned (nor does it take the place of the one
    // that is); a window that passed is forgotten.
    CReplyRule rule;
    const uint64_t old = rule.Mark(0);
    const uint64_t onLine = rule.Mark(4);
    rule.Abandon(old, kAt, kWindow);
    EXPECT_EQ(rule.AbandonedWindowLeft(kAt), 0u) << "given up after another frame";
    rule.Abandon(onLine, kAt, kWindow);
    rule.Abandon(old, kAt - 100, kWindow);
    EXPECT_EQ(rule.AbandonedWindowLeft(kAt + 200), 400u) << "the frame on the line stays";
    EXPECT_EQ(rule.AbandonedWindowLeft(kAt + kWindow), 0u);
    EXPECT_EQ(rule.AbandonedWindowLeft(kAt), 0u)
        << "forgotten once it passed, though the tick count comes round again";
}
