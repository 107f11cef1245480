/*
 * A time source whose every reading returns 0 and leaves `t` untouched.
 */
#include "drivers/clocks/CTimeSource_GPS.h"

IMPLEMENT_KEST_CLASS(CTimeSource_GPS, CTimeSourceA)

int CTimeSource_GPS::GetStandardTime(DYNAMIC_TIME &)
{
    return 0;
}
