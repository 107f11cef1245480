/*
 * Packs serial-sharing data for the network. A COM_SETTING becomes a fixed byte array and back
 * again. A packet's argument list is unpacked with a trailing byte buffer. A write is sent as a
 * series of RemoteProc calls, each carrying at most kBlockSize bytes.
 */
#include "devext/device/SerialShareMessages.h"

#include "devext/device/CArgListA.h"
#include "devext/device/CNetClientA.h"

#include <algorithm>

namespace serialshare {

namespace {

// The seven fields in their order on the wire.
constexpr uint16_t COM_SETTING::*kFields[] = {
    &COM_SETTING::nPort,          &COM_SETTING::nDataBits, &COM_SETTING::nParity,
    &COM_SETTING::nStopBits,      &COM_SETTING::nReserved, &COM_SETTING::nBaud,
    &COM_SETTING::nTurnaroundGap,
};
// Two bytes per field, so the byte array must be exactly twice the field count.
static_assert(std::size(kFields) * 2 == kSettingSize);

} // namespace

SettingBytes EncodeSetting(const COM_SETTING &setting)
{
    SettingBytes bytes{};
    size_t at = 0;
    for (uint16_t COM_SETTING::*field : kFields) {
        const uint16_t value = setting.*field;
        // Low byte first: a baud of 9600 (0x2580) goes out as 0x80 then 0x25.
        bytes[at++] = static_cast<uint8_t>(value);
        bytes[at++] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

COM_SETTING DecodeSetting(const SettingBytes &bytes)
{
    COM_SETTING setting;
    size_t at = 0;
    for (uint16_t COM_SETTING::*field : kFields) {
        setting.*field = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        at += 2;
    }
    return setting;
}

int UnpackWithBytes(CPacket &packet, const tagArgItem *values, int count, std::vector<char> &bytes)
{
    const CPacketData *data = packet.Peek();
    // No buffer in the packet can be longer than its data part.
    bytes.assign(static_cast<size_t>(data ? std::max(data->GetDataSize(), 0) : 0), 0);
    tagArgBuffer buffer{bytes.data(), static_cast<int32_t>(bytes.size())};
    std::vector<tagArgItem> items(values, values + std::max(count, 0));
    items.push_back(ArgOf(buffer));
    if (!CArgListA(items.data(), static_cast<int>(items.size())).Unpack(packet)) return 0;
    // Shrinks to the length Unpack wrote into the buffer item.
    bytes.resize(static_cast<size_t>(buffer.length));
    return 1;
}

int SendBlocks(CNetClientA &client, int message, int32_t port, const char *data, int length)
{
    // Null data or a length of 0 sends nothing and returns 1; a length of two and a half blocks
    // goes out as two full blocks and one half block.
    for (int offset = 0; data && offset < length; offset += kBlockSize) {
        tagArgBuffer block{const_cast<char *>(data + offset),
                           std::min(kBlockSize, length - offset)};
        tagArgItem items[] = {ArgRaw(port), ArgOf(block)};
        // A failed call stops the sending and returns 0; earlier blocks have already gone.
        if (!client.RemoteProc(message, CArgListA(items))) return 0;
    }
    return 1;
}

} // namespace serialshare
