// The binary switch reply checks, the ONYX matrix's stream decoder and the Quartz router's line
// decoder from arbitrary bytes.
#include "tests/fuzz/FuzzInput.h"

#include "drivers/switchers/binary/SwitchFrames.h"
#include "drivers/switchers/text/TextSwitchFrames.h"

namespace {

// A route reply names its levels and numbers the wire can carry; the others name none.
void CheckQuartz(const std::vector<swframe::QuartzReply> &replies)
{
    using Kind = swframe::QuartzReply::Kind;
    for (const swframe::QuartzReply &reply : replies) {
        const bool route = reply.kind == Kind::Update || reply.kind == Kind::Answer;
        FUZZ_CHECK(route != reply.levels.empty());
        FUZZ_CHECK(!route || (reply.output >= 0 && reply.output <= swframe::kQuartzNumberMax &&
                              reply.input >= 0 && reply.input <= swframe::kQuartzNumberMax));
        FUZZ_CHECK(route || (reply.output == -1 && reply.input == -1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int unit = in.Byte() % 16;
    const int bus = in.Byte() % 4;
    const int source = in.Byte() % 20;
    swframe::COnyxDecoder onyx(unit, in.Byte() % 8);
    swframe::CQuartzDecoder quartz;
    while (!in.Empty()) {
        const std::vector<uint8_t> block = in.Block(24);
        if (block.empty()) break;
        swframe::Bds1602Reply(block.data(), block.size(), block.size() % 2, unit, bus, source);
        const swframe::Aps1602Verdict aps = swframe::Aps1602Reply(block.data(), block.size());
        FUZZ_CHECK(aps.ok || (aps.program == -1 && aps.preset == -1));
        FUZZ_CHECK(swframe::BjsxReplyCode(block[0]) >= 0 && swframe::BjsxReplyCode(block[0]) <= 4);
        onyx.Feed(block.data(), block.size());
        CheckQuartz(quartz.Feed(block.data(), block.size()));
        if (block[0] == 0xFF) quartz.Reset();
    }
    return 0;
}
