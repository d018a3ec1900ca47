#include "tavro-sync/hlc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "tavro-sync/context.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil over 400-year eras.
CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t doe = days - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The fixed-width number at [pos, pos + width); the caller has checked the digits.
std::int64_t digits_at(std::string_view text, size_t pos, size_t width) {
  std::int64_t value = 0;
  for (size_t i = pos; i < pos + width; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

constexpr size_t kDevicePos = 30;

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A month 13 or an hour 99 would parse to another instant than the text sorts as: the text
// order of stamps is their time order only when every field is in its range.
bool fields_in_range(std::string_view text) {
  const std::int64_t year = digits_at(text, 0, 4);
  const std::int64_t month = digits_at(text, 5, 2);
  if (month < 1 || month > 12) return false;
  const std::int64_t day = digits_at(text, 8, 2);
  return day >= 1 && day <= days_in_month(year, month) && digits_at(text, 11, 2) < 24 &&
         digits_at(text, 14, 2) < 60 && digits_at(text, 17, 2) < 60;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month < 3 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::string format_stamp(std::int64_t ms, std::uint32_t counter, std::string_view device) {
  const std::int64_t days = floor_div(ms, kMsPerDay);
  std::int64_t of_day = ms - days * kMsPerDay;
  const CivilDate date = civil_from_days(days);
  const auto hour = static_cast<int>(of_day / 3'600'000);
  of_day %= 3'600'000;
  const auto minute = static_cast<int>(of_day / 60'000);
  of_day %= 60'000;
  const auto second = static_cast<int>(of_day / 1000);
  const auto milli = static_cast<int>(of_day % 1000);
  char buffer[96];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ/%04u/",
                        static_cast<long long>(date.year), date.month, date.day, hour, minute,
                        second, milli, counter);
  std::string text(buffer, static_cast<size_t>(n));
  text += device;
  return text;
}

std::string format_stamp(const ClockState& clock) {
  return format_stamp(clock.ms, clock.counter, clock.device.value_or(std::string()));
}

bool is_valid_stamp(std::string_view text) {
  if (text.size() <= kDevicePos) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ/dddd/";
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  // The year 9999 is kept free: a line stamped there would sit above every stamp a clock can
  // still issue and hold its field for ever. Every reader drops it alike, whatever its clock.
  if (text.substr(0, 4) == kReservedStampYear) return false;
  return fields_in_range(text) && is_valid_device_id(text.substr(kDevicePos));
}

std::optional<ParsedStamp> parse_stamp(std::string_view text) {
  if (!is_valid_stamp(text)) return std::nullopt;
  const std::int64_t days =
      days_from_civil(digits_at(text, 0, 4), digits_at(text, 5, 2), digits_at(text, 8, 2));
  const std::int64_t ms = days * kMsPerDay + digits_at(text, 11, 2) * 3'600'000 +
                          digits_at(text, 14, 2) * 60'000 + digits_at(text, 17, 2) * 1000 +
                          digits_at(text, 20, 3);
  return ParsedStamp{ms, static_cast<std::uint32_t>(digits_at(text, 25, 4)),
                     std::string(text.substr(kDevicePos))};
}

namespace {

// 9998-12-31T23:59:59.999Z, the last instant of a valid stamp (the year 9999 is reserved):
// later stamps would be bad lines, so a clock whose own wall clock runs there stops at the
// last valid stamp; stamps issued there repeat it. No received line can lead it there.
constexpr std::int64_t kLastStampMs = 253'370'764'799'999;

void stop_at_last_stamp(ClockState& clock) {
  if (clock.ms <= kLastStampMs) return;
  clock.ms = kLastStampMs;
  clock.counter = kMaxStampCounter;
}

}  // namespace

void apply_send_rule(ClockState& clock, std::int64_t now_ms) {
  if (now_ms > clock.ms) {
    clock.ms = now_ms;
    clock.counter = 0;
    stop_at_last_stamp(clock);
    return;
  }
  if (++clock.counter > kMaxStampCounter) {
    clock.ms += 1;
    clock.counter = 0;
  }
  stop_at_last_stamp(clock);
}

std::string stamp_ceiling(std::int64_t now_ms) {
  // A device id is never empty, so every stamp of the next millisecond sorts above this text;
  // past the last valid stamp the text of the reserved year is above them all.
  const std::int64_t now = std::clamp<std::int64_t>(now_ms, kEarliestWallClockMs, kLastStampMs);
  return format_stamp(std::min(now + kMaxStampLeadMs, kLastStampMs) + 1, 0, "");
}

bool beyond_real_clocks(std::string_view stamp, std::int64_t now_ms) {
  return stamp >= stamp_ceiling(now_ms);
}

void apply_receive_rule(ClockState& clock, std::string_view greatest, std::int64_t now_ms) {
  auto g = parse_stamp(greatest);
  // However far ahead a real clock erred, the edits made after reading its line must sort
  // above it. Only a stamp no real clock can have written is left, by the merge as well.
  if (!g || beyond_real_clocks(greatest, now_ms)) return;
  const std::int64_t m = std::max({clock.ms, g->ms, now_ms});
  std::uint32_t c;
  if (clock.ms == m && g->ms == m) {
    c = std::max(clock.counter, g->counter) + 1;
  } else if (clock.ms == m) {
    c = clock.counter + 1;
  } else if (g->ms == m) {
    c = g->counter + 1;
  } else {
    clock.ms = m;
    clock.counter = 0;
    stop_at_last_stamp(clock);
    return;
  }
  clock.ms = m;
  clock.counter = c;
  if (c > kMaxStampCounter) {
    clock.ms = m + 1;
    clock.counter = 0;
  }
  stop_at_last_stamp(clock);
}

std::int64_t system_now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

SyncClock::Guard::Guard(SyncClock& clock)
    : clock_(&clock), lock_(clock.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

SyncClock::Guard::Guard(Guard&& other) noexcept
    : clock_(other.clock_),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_) {
  other.clock_ = nullptr;
}

SyncClock::Guard::~Guard() {
  // Leaving the locked section by an exception leaves the state half changed.
  if (clock_ != nullptr && lock_.owns_lock() &&
      std::uncaught_exceptions() > exceptions_at_entry_) {
    clock_->poisoned_ = true;
  }
}

Status SyncClock::Guard::adopt_device(const SyncContext& context) {
  if (clock_->state_.device) return ok_status();
  const DeviceEnv& device = context.device != nullptr ? *context.device : process_device();
  auto id = load_or_create_device(context.data_dir, device.host_name(), std::nullopt,
                                  machine_id_of(device));
  if (!id) return CommandError::other(id.error().message);
  if (auto valid = validate_device_id(*id); !valid) return valid.error();
  clock_->state_.device = std::move(*id);
  return ok_status();
}

std::string SyncClock::Guard::next_stamp(std::int64_t now_ms) {
  apply_send_rule(clock_->state_, now_ms);
  return format_stamp(clock_->state_);
}

bool SyncClock::Guard::stamps_fit(std::size_t count, std::int64_t now_ms) const {
  if (count == 0) return true;
  // Stamps only rise, so the last one decides. The rule carries into the next millisecond
  // every 10,000 stamps.
  ClockState last = clock_->state_;
  apply_send_rule(last, now_ms);
  const std::uint64_t more = count - 1;
  const std::uint64_t carried = last.counter + more;
  last.ms += static_cast<std::int64_t>(std::min<std::uint64_t>(carried / (kMaxStampCounter + 1),
                                                               kLastStampMs));
  last.counter = static_cast<std::uint32_t>(carried % (kMaxStampCounter + 1));
  return format_stamp(last) < stamp_ceiling(now_ms);
}

void SyncClock::Guard::receive(std::string_view greatest, std::int64_t now_ms) {
  apply_receive_rule(clock_->state_, greatest, now_ms);
}

bool SyncClock::Guard::passed_own_log(std::string_view dataset_folder) const {
  return clock_->passed_own_logs_.contains(dataset_folder);
}

void SyncClock::Guard::note_own_log_passed(std::string_view dataset_folder) {
  clock_->passed_own_logs_.emplace(dataset_folder);
}

Result<SyncClock::Guard> SyncClock::lock() {
  Guard guard(*this);
  if (poisoned_) return CommandError::other(std::string(kClockPoisonedText));
  return guard;
}

bool SyncClock::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

std::optional<std::string> SyncClock::device_id() {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return state_.device;
}

SyncClock& process_clock() {
  return *process_device().clock;
}

}  // namespace kvl::sync
