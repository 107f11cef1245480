// The timing of a recording's start from its source: the pause after the cue, when the source
// plays, whether a tape deck woken for its play still keeps the start, when the deck's two
// position readings are taken, and when its tape reaches the in-point by them. Pure functions
// of times (100 ns units) and positions (frames): the record task's start thread reads the
// clock and the deck, the rules decide.
#pragma once

#include "drivers/KsOvra20Api.h"

#include <cstdint>
#include <optional>

namespace tapestart {

// When the source plays for a recording that starts at `start`: its PlayBeforeTime (ms,
// counted from 0) ahead.
KSOVRA20_API int64_t PlayAt(int64_t start, int32_t playBeforeMs);

// The pause after the tape's cue (ms), read at `now`: 2 s, for the tape to wind before its
// position is logged, but for a job whose play is due at `playAt` (0: none set yet) ended in
// time for the recorder's initialisation that follows before the play.
KSOVRA20_API uint32_t CuePauseMs(int64_t playAt, int64_t now);

// Whether a tape deck whose play was due at `playAt` and is made at `now` can still keep the
// start: no more than 100 ms late.
KSOVRA20_API bool PlayInTime(int64_t playAt, int64_t now);

// The two position readings of a deck that just played, due at the in-point at counter `due`,
// as planned at counter `now`: the first while the tape is still before the in-point (2 s
// before it, or half a shorter way), the second an odd number of half frames after the first
// (40.5 frames when the way allows), so that the parity of the frames between them tells in
// which half of a frame the first fell.
struct Readings {
    int64_t firstAt; // counter of the first reading
    int64_t gap;     // from the first reading's start to the second's
};
KSOVRA20_API Readings ReadingsFor(int64_t due, int64_t now);

// Where the readings `first` and `second` put the tape, its in-point being `inPoint`: intTimes
// (3 when the readings lie an odd number of frames apart, else 2), each taking 14 ms off the
// way; the way from the first reading's end to the in-point; and the counter at which the tape
// is there, the first reading having ended at counter `firstEnd` and `adjustMs` (the deck's
// AdjustFrame setting, in ms) added. None when the tape is past its in-point (more than 150
// frames before it, on a tape of one day's frames).
struct InPoint {
    int32_t intTimes;
    int64_t counterLeft;
    int64_t at;
};
KSOVRA20_API std::optional<InPoint> InPointAt(int32_t inPoint, int32_t first, int32_t second,
                                              int64_t firstEnd, int64_t adjustMs);

} // namespace tapestart
