/*
 * Parses an RFC 3339 date-time in one left-to-right pass into fields, range-checks them, converts
 * them to UTC seconds since 1970, then scales to nanoseconds, clamping at the clock's limits.
 * Second 60 takes its own path: it must fall on a month boundary and becomes the nanosecond before
 * that boundary.
 */
#include "model/rfc3339.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace tidewell::model {
namespace {

// Every refusal, whatever its cause, reports this one text.
constexpr const char* not_a_date_time = "The text is not an RFC 3339 date and time.";

// Reads the text left to right; every step consumes what it read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits as a number.
  std::optional<int> digits(std::size_t count) {
    // pos_ never passes the end, so the subtraction cannot wrap; on any failure pos_ stays where
    // it was.
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  // One character out of `choices`, returned; nothing at the end or on any other.
  std::optional<char> one_of(std::string_view choices) {
    if (pos_ >= text_.size() || choices.find(text_[pos_]) == std::string_view::npos) return std::nullopt;
    return text_[pos_++];
  }

  bool literal(char c) { return one_of(std::string_view(&c, 1)).has_value(); }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  std::chrono::year_month_day date;
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanoseconds = 0;
  int offset_minutes = 0;  // local time minus UTC
};

std::optional<Fields> read_fields(std::string_view text) {
  Reader in(text);
  auto year = in.digits(4);
  if (!year || !in.literal('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.literal('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.one_of("Tt ")) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.literal(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.literal(':')) return std::nullopt;
  auto second = in.digits(2);
  if (!second) return std::nullopt;

  Fields fields;
  fields.date = std::chrono::year{*year} / std::chrono::month{static_cast<unsigned>(*month)} /
                std::chrono::day{static_cast<unsigned>(*day)};
  fields.hour = *hour, fields.minute = *minute, fields.second = *second;
  // year_month_day::ok rejects days past the month's end, such as February 30 or day 29 in a
  // non-leap year; second 60 passes here and is checked against the calendar later.
  if (!fields.date.ok() || fields.hour > 23 || fields.minute > 59 || fields.second > 60) return std::nullopt;

  if (in.literal('.')) {
    int count = 0;
    // The first nine digits are kept and later ones only counted; the value is then padded to nine
    // places, so ".5" becomes 5 × 10^8 = 500000000 nanoseconds.
    while (auto digit = in.digits(1)) {
      if (count < 9) fields.nanoseconds = fields.nanoseconds * 10 + *digit;
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) fields.nanoseconds *= 10;
  }

  auto zone = in.one_of("Zz+-");
  if (!zone) return std::nullopt;
  if (*zone == '+' || *zone == '-') {
    auto offset_hours = in.digits(2);
    if (!offset_hours || !in.literal(':')) return std::nullopt;
    auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // Example: "+02:00" gives 120 and "-05:30" gives -330.
    fields.offset_minutes = (*offset_hours * 60 + *offset_minutes) * (*zone == '-' ? -1 : 1);
  }
  if (!in.at_end()) return std::nullopt;
  return fields;
}

// Seconds since 1970 in UTC; second 60 counts as the start of the next minute.
std::chrono::sys_seconds utc_seconds(const Fields& f) {
  using namespace std::chrono;
  // Subtracting the offset turns local time into UTC: 03:04 at +02:00 gives 3 h + (4 - 120) min,
  // which is 01:04 UTC. Second 60 carries into the next minute.
  return sys_days(f.date) + hours(f.hour) + minutes(f.minute - f.offset_minutes) + seconds(f.second);
}

bool is_leap_second_point(std::chrono::sys_seconds next_second) {
  // The instant after a leap second is the start of the first day of a month.
  using namespace std::chrono;
  auto day = floor<days>(next_second);
  // Example: "2016-12-31T23:59:60Z" gives 2017-01-01T00:00:00, midnight on day 1, so it passes;
  // 12:00:60 gives 12:01:00 and fails.
  return next_second == day && year_month_day(day).day() == std::chrono::day{1};
}

UtcInstant saturating_instant(std::chrono::sys_seconds whole, std::int64_t nanoseconds) {
  constexpr std::int64_t per_second = 1'000'000'000;
  std::int64_t scaled;
  std::int64_t total;
  std::int64_t count = whole.time_since_epoch().count();
  // Overflow means the instant lies beyond the signed 64-bit nanosecond count, so it is clamped to
  // the end on the side its seconds point to.
  if (__builtin_mul_overflow(count, per_second, &scaled) || __builtin_add_overflow(scaled, nanoseconds, &total)) {
    return count < 0 ? UtcInstant::min() : UtcInstant::max();
  }
  return UtcInstant(std::chrono::nanoseconds(total));
}

}  // namespace

Result<UtcInstant> read_rfc3339(std::string_view text) {
  auto fields = read_fields(text);
  if (!fields) return fail(not_a_date_time);
  if (fields->second == 60) {
    auto next = utc_seconds(*fields);
    if (!is_leap_second_point(next)) return fail(not_a_date_time);
    // Any fraction is ignored; -1 makes the result the last nanosecond before the next minute.
    return saturating_instant(next, -1);
  }
  return saturating_instant(utc_seconds(*fields), fields->nanoseconds);
}

}  // namespace tidewell::model
