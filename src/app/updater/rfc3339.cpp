/*
 * Reads a date-time from fixed positions, checks each field's range, and turns it into seconds by
 * counting days and subtracting the zone offset. The date and time must fill the first 19
 * characters; only the fraction and the zone after them vary in length, and a running position
 * follows those to the exact end of the text.
 */
#include "app/updater/rfc3339.hpp"

namespace velto::updater {
namespace {

// Takes exactly count digits, so signs and spaces fail. On failure out is left unset, and callers
// must not read it.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must already be known to lie in 1 to 12.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_rfc3339(std::string_view text) {
  auto fail = [&](const char* why) {
    return std::unexpected("Invalid RFC 3339 date-time \"" + std::string(text.substr(0, 64)) + "\": " + why);
  };
  int year, month, day, hour, minute, second;
  // The length test must come before the single characters are indexed.
  if (!read_digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day))
    return fail("expected a date YYYY-MM-DD");
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > days_in_month(year, month)) return fail("day out of range");
  if (text.size() < 19 || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
    return fail("expected a time after the date");
  if (!read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second))
    return fail("expected a time HH:MM:SS");
  // 60 is a leap second.
  if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");

  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return fail("empty fraction of a second");
  }
  if (pos >= text.size()) return fail("missing time zone offset");
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int off_h, off_m;
    if (!read_digits(text, pos + 1, 2, off_h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !read_digits(text, pos + 4, 2, off_m))
      return fail("expected a time zone offset +HH:MM");
    if (off_h > 23 || off_m > 59) return fail("time zone offset out of range");
    // A zone ahead of UTC is subtracted at the end: 10:30+01:00 is 09:30 UTC.
    offset_minutes = (off_h * 60 + off_m) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("expected Z or a time zone offset");
  }
  if (pos != text.size()) return fail("unexpected text after the time zone");

  const std::int64_t days = days_from_civil(year, month, day);
  // Second 60 gives the same value as second 0 of the next minute.
  return days * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
}

}  // namespace velto::updater
