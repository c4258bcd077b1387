/*
 * Checks read_rfc3339, which turns date-time text into a nanosecond UtcInstant. One table of
 * accepted texts is paired with their expected instants, and another lists texts it must refuse.
 * at() builds each expected instant from a day and a time of day. The accepted cases cover
 * lower-case separators, offsets that cross day and year boundaries, leap days, leap seconds and
 * clamping to the instant type's range.
 */
#include "model/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::model {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the time of day to midnight of the day with no offset applied, so each expected value is
// already in UTC.
UtcInstant at(sys_days day, nanoseconds time_of_day) { return UtcInstant(day) + time_of_day; }

struct ReadCase {
  std::string text;
  UtcInstant expected;
};

TEST(Rfc3339, ReadsDateTimesAsUtcInstants) {
  const sys_days jan2{2030y / January / 2};
  // Offsets are subtracted to reach UTC: 03:04:05 at +02:00 gives 01:04:05, and 03:04:05 at -00:30
  // gives 03:34:05. 'T', 't' or a single space may separate date and time.
  const ReadCase cases[] = {
      {"2030-01-02T03:04:05Z", at(jan2, 3h + 4min + 5s)},
      {"2030-01-02t03:04:05.123+02:00", at(jan2, 1h + 4min + 5s + 123ms)},
      {"2030-01-02 03:04:05-00:30", at(jan2, 3h + 34min + 5s)},
      {"2030-01-02T03:04:05z", at(jan2, 3h + 4min + 5s)},
      {"2030-01-02T03:04:05-00:00", at(jan2, 3h + 4min + 5s)},
      {"2030-01-02T03:04:05.000000001Z", at(jan2, 3h + 4min + 5s + 1ns)},
      // Digits past the ninth are dropped, never rounded up.
      {"2030-01-02T03:04:05.1234567899999Z", at(jan2, 3h + 4min + 5s + 123456789ns)},
      // Offsets move the instant across days, months and years.
      {"2030-01-01T00:30:00+01:00", at(sys_days{2029y / December / 31}, 23h + 30min)},
      {"2029-12-31T23:30:00-01:00", at(sys_days{2030y / January / 1}, 30min)},
      {"2028-02-29T12:00:00Z", at(sys_days{2028y / February / 29}, 12h)},
      {"2000-02-29T00:00:00Z", at(sys_days{2000y / February / 29}, 0s)},
      {"1970-01-01T00:00:00Z", UtcInstant(0s)},
      {"1969-12-31T23:59:59.5Z", UtcInstant(-500ms)},
      // A leap second reads as the last instant of its day.
      {"1990-12-31T23:59:60Z", UtcInstant(sys_days{1991y / January / 1}) - 1ns},
      {"1990-12-31T15:59:60.5-08:00", UtcInstant(sys_days{1991y / January / 1}) - 1ns},
      {"2016-12-31T23:59:60+00:00", UtcInstant(sys_days{2017y / January / 1}) - 1ns},
      // Instants beyond the clock's range keep their order against any clock reading.
      {"2262-04-11T23:47:16.854775806Z", UtcInstant::max() - 1ns},
      {"2262-04-11T23:47:16.854775808Z", UtcInstant::max()},
      {"9999-12-31T23:59:59.999999999-23:59", UtcInstant::max()},
      {"0000-01-01T00:00:00Z", UtcInstant::min()},
  };
  // The ASSERT stops at the first refused text, so value() is never read from a failed result.
  for (const auto& c : cases) {
    auto read = read_rfc3339(c.text);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(read.value(), c.expected) << c.text;
  }
}

// Besides impossible calendar fields, second 60 is refused unless it is the last second of a UTC
// day that had a leap second once the offset is applied, so the same time one day earlier fails.
// Only Z or a signed two-digit hour and minute offset separated by a colon is accepted.
TEST(Rfc3339, RefusesTextsThatAreNoDateTime) {
  // The last case passes its length so that the string keeps a NUL byte after an otherwise valid
  // value.
  const std::string cases[] = {
      "",
      "yesterday",
      "2030-02-30T00:00:00Z",
      "2030-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "2030-04-31T00:00:00Z",
      "2030-13-01T00:00:00Z",
      "2030-00-10T00:00:00Z",
      "2030-01-00T00:00:00Z",
      "2030-01-02T24:00:00Z",
      "2030-01-02T03:60:00Z",
      "2030-01-02T03:04:61Z",
      // Second 60 only where a leap second can fall.
      "2030-01-02T12:00:60Z",
      "1990-12-30T23:59:60Z",
      "1990-12-31T23:59:60+01:00",
      // Zone.
      "2030-01-02T03:04:05",
      "2030-01-02T03:04:05+24:00",
      "2030-01-02T03:04:05+02:60",
      "2030-01-02T03:04:05+0200",
      "2030-01-02T03:04:05+02",
      "2030-01-02T03:04:05+02:00:00",
      "2030-01-02T03:04:05UTC",
      // Shape.
      "2030-01-02T03:04:05.Z",
      "2030-01-02T03:04:05,5Z",
      "2030-01-02T03:04Z",
      "2030-1-02T03:04:05Z",
      "20300-01-02T03:04:05Z",
      "+2030-01-02T03:04:05Z",
      "2030-01-02_03:04:05Z",
      "2030-01-02  03:04:05Z",
      "2030-01-02",
      // Nothing before or after the value.
      " 2030-01-02T03:04:05Z",
      "2030-01-02T03:04:05Z ",
      "2030-01-02T03:04:05Z\n",
      std::string("2030-01-02T03:04:05Z\0", 21),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(read_rfc3339(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tidewell::model
