// The base of the decoders of a byte stream: it keeps the start of a frame not yet complete
// between the blocks a line delivers, and runs a decoder's frame step over what it keeps. A
// decoder says only how a frame reads at the front of the bytes. No I/O.
#pragma once

#include "devext/Devext20Api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DEVEXT20_API CStreamDecoder {
public:
    // Forgets what is kept of a frame.
    void Reset() { m_pending.clear(); }
    // How many bytes are kept for a frame not yet complete.
    size_t Pending() const { return m_pending.size(); }

protected:
    // Appends the bytes (none for null), then runs `step(bytes, left)` from the front of what
    // is kept: it takes a frame there, or bytes that start none, and says how many bytes it
    // took (`left` drops all that is kept), or 0 while the frame there is not complete. What
    // was taken is dropped.
    template <class Step> void Scan(const uint8_t *data, size_t length, Step step)
    {
        if (data) m_pending.insert(m_pending.end(), data, data + length);
        size_t at = 0;
        while (at < m_pending.size()) {
            const size_t took = step(m_pending.data() + at, m_pending.size() - at);
            if (took == 0) break;
            at += took;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    std::vector<uint8_t> m_pending;
};
