#pragma once
// Reading RFC 3339 date-times ("2030-01-02T03:04:05.5+02:00") as UTC instants.

#include <chrono>
#include <string_view>

#include "kit/result.h"

namespace tidewell::model {

// A UTC instant to the nanosecond, the resolution of the system clock.
using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads a whole text as an RFC 3339 date-time and converts it to UTC:
// "YYYY-MM-DD", then "T", "t" or one space, then "hh:mm:ss", an optional
// fraction of a second of any length (digits past the ninth are dropped),
// and "Z", "z" or a "+hh:mm" / "-hh:mm" offset. Nothing may come before or
// after. Impossible dates and times are refused (February 30, month 13,
// hour 24, minute 60, an offset of 24 hours or more).
//
// Second 60 is accepted only where a leap second can fall: at 23:59:60 UTC
// on the last day of a month (in another zone, that instant shifted by the
// offset). UTC instants here have no leap seconds, so it reads as the last
// nanosecond before the next day.
//
// Every date of the years 0000 to 9999 reads; an instant outside what the
// nanosecond clock can hold (before 1677 or after 2262) reads as its
// earliest or latest instant, so it still compares correctly with any
// clock reading.
Result<UtcInstant> read_rfc3339(std::string_view text);

}  // namespace tidewell::model
