// The framework's debug log on while it lives, as it was before once it ends.
#pragma once

#include "Kest20/KestLog.h"

namespace kit {

class DebugOn {
public:
    DebugOn() : m_previous(glSetDebugFlag(1)) {}
    ~DebugOn() { glSetDebugFlag(m_previous); }
    DebugOn(const DebugOn &) = delete;
    DebugOn &operator=(const DebugOn &) = delete;

private:
    int m_previous;
};

} // namespace kit
