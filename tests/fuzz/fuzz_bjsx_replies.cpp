// The BJSX and BJSX_V20 reply decoders from arbitrary bytes in blocks, against the same bytes fed
// whole: no chunking changes what is decoded, a reply code is 0 to 4, and a route names an
// output and an input of the switch's sixteen. The frames for any source keep their form.
#include "tests/fuzz/FuzzInput.h"

#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

using Kind = swframe::BjsxV20Reply::Kind;

bool Same(const swframe::BjsxV20Reply &a, const swframe::BjsxV20Reply &b)
{
    return a.kind == b.kind && a.output == b.output && a.input == b.input && a.code == b.code;
}

void CheckFrames(int source)
{
    const auto frame = swframe::BjsxFrame(source);
    FUZZ_CHECK(frame.has_value() == (source >= 0 && source <= 7));
    FUZZ_CHECK(!frame || frame->size() == 5);
    for (const swframe::Bytes &v20 :
         {swframe::BjsxV20Take(source), swframe::BjsxV20Route(source)}) {
        FUZZ_CHECK(v20.empty() == (source < 0 || source > 15));
        unsigned sum = 0;
        for (uint8_t b : v20) sum += b;
        FUZZ_CHECK(sum % 256 == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    CheckFrames(static_cast<int8_t>(in.Byte()));

    swframe::CBjsxDecoder codes;
    swframe::CBjsxV20Decoder pieces;
    std::vector<uint8_t> all;
    std::vector<int> codesFromPieces;
    std::vector<swframe::BjsxV20Reply> fromPieces;
    for (std::vector<uint8_t> block = in.Block(24); !block.empty(); block = in.Block(24)) {
        all.insert(all.end(), block.begin(), block.end());
        for (int code : codes.Feed(block.data(), block.size())) {
            FUZZ_CHECK(code >= 0 && code <= 4);
            codesFromPieces.push_back(code);
        }
        for (const swframe::BjsxV20Reply &reply : pieces.Feed(block.data(), block.size())) {
            const bool route = reply.kind == Kind::Route;
            FUZZ_CHECK(!route || (reply.output >= 0 && reply.output < 16 && reply.input >= 0 &&
                                  reply.input < 16));
            FUZZ_CHECK(route || (reply.output == -1 && reply.input == -1));
            FUZZ_CHECK((reply.kind == Kind::Error) == (reply.code >= 0 && reply.code <= 255));
            fromPieces.push_back(reply);
        }
    }
    FUZZ_CHECK(codesFromPieces.size() <= all.size());
    swframe::CBjsxDecoder wholeCodes;
    FUZZ_CHECK(wholeCodes.Feed(all.data(), all.size()) == codesFromPieces);
    swframe::CBjsxV20Decoder whole;
    const auto fromWhole = whole.Feed(all.data(), all.size());
    FUZZ_CHECK(fromWhole.size() == fromPieces.size());
    for (size_t i = 0; i < fromWhole.size() && i < fromPieces.size(); ++i)
        FUZZ_CHECK(Same(fromWhole[i], fromPieces[i]));
    return 0;
}
