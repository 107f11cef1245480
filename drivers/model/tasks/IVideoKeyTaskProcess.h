// The key task interface: what every keyer answers, when asked through QueryInterface, so that
// the key task process unit can hand it the key tasks that are due. Each operation takes the
// group of tasks (one keyer, one start time, in order); the unit does not read the results.
#pragma once

#include "platform/ComTypes.h"

#include <cstdint>

class IVideoKeyTaskArray;
struct tagVideoKeyTask;

// {5C80D4FE-025F-4717-A326-8456BAC6C770}
inline constexpr IID IID_IVideoKeyTaskProcess = {
    0x5C80D4FE, 0x025F, 0x4717, {0xA3, 0x26, 0x84, 0x56, 0xBA, 0xC6, 0xC7, 0x70}};

class IVideoKeyTaskProcess {
public:
    // Puts the tasks on air at their time.
    virtual int32_t DevTaskDirectTake(IVideoKeyTaskArray *tasks) = 0;
    virtual int32_t DevTaskTake(IVideoKeyTaskArray *tasks) = 0;
    virtual int32_t DevTaskPreset(IVideoKeyTaskArray *tasks) = 0;

protected:
    ~IVideoKeyTaskProcess() = default;
};

// {8E5B7C21-4F3A-4D6E-9B10-2C7A5D3E4F61}
inline constexpr IID IID_IVideoKeyTaskTiming = {
    0x8E5B7C21, 0x4F3A, 0x4D6E, {0x9B, 0x10, 0x2C, 0x7A, 0x5D, 0x3E, 0x4F, 0x61}};

// When a keyer sends a group it is handed, answered beside the key task interface: the key
// task unit, whose one worker serves every keyer, hands out first the group that must go
// first.
class IVideoKeyTaskTiming {
public:
    // How long (ms) after the start of the group's first task, `first`, the keyer sends the
    // group.
    virtual int32_t DevTaskPutOff(const tagVideoKeyTask &first) = 0;

protected:
    ~IVideoKeyTaskTiming() = default;
};
