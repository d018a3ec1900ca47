// Clock stamps: "<UTC time to the ms>Z/<counter>/<device id>", compared as byte strings.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kvl::sync {

struct SyncContext;

inline constexpr std::uint32_t kMaxStampCounter = 9999;
inline constexpr std::string_view kClockPoisonedText = "clock poisoned";
inline constexpr std::string_view kClockAtCeilingText =
    "clock at its limit: the edit would be stamped a century past this device's clock";

struct ParsedStamp {
  std::int64_t ms = 0;  // since 1970, negative before
  std::uint32_t counter = 0;
  std::string device;
  bool operator==(const ParsedStamp&) const = default;
};

struct ClockState {
  std::optional<std::string> device;  // adopted by the first read or write
  std::int64_t ms = 0;
  std::uint32_t counter = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, for any numbers (no range check).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// e.g. "2024-05-01T09:30:00.250Z/0003/office-pc-7k2q"; an absent device formats as "".
std::string format_stamp(std::int64_t ms, std::uint32_t counter, std::string_view device);
std::string format_stamp(const ClockState& clock);

// A stamp whose year is this is never valid: see is_valid_stamp.
inline constexpr std::string_view kReservedStampYear = "9999";

// No real clock writes a stamp further past this device's wall clock than a century (36,525
// days): such a stamp is a bad line, neither merged nor followed. Anything nearer is taken as
// a clock that errs, and followed, so an edit made after reading it is stamped above it.
inline constexpr std::int64_t kMaxStampLeadMs = 36'525LL * 86'400'000;

// 2023-01-01T00:00:00Z. No machine running this program reads an earlier time unless its clock
// was reset (to 1970, to an earlier epoch read as 0): such a clock judges stamps as if it read
// this, so it calls bad no line that a clock set right takes.
inline constexpr std::int64_t kEarliestWallClockMs = 1'672'531'200'000;

// Digits and separators in place, every field in its range (a real month, a day of that month,
// hour, minute and second of a clock), not in the reserved year 9999, and a device id by the
// rule. So the byte order of valid stamps is their time order.
bool is_valid_stamp(std::string_view text);
std::optional<ParsedStamp> parse_stamp(std::string_view text);

// A text above every valid stamp within kMaxStampLeadMs of wall-clock time `now_ms` (taken as at
// least kEarliestWallClockMs) and below every later one: a valid stamp is a bad line when it does
// not sort below it.
std::string stamp_ceiling(std::int64_t now_ms);
// Whether a stamp lies further ahead of wall-clock time `now_ms` than any real clock can be.
bool beyond_real_clocks(std::string_view stamp, std::int64_t now_ms);

// One new stamp's advance of the clock.
void apply_send_rule(ClockState& clock, std::int64_t now_ms);
// Lifts the clock past stamp `greatest`, however far ahead of `now_ms` it is; an unparsable
// stamp, or one beyond_real_clocks, leaves it unchanged.
void apply_receive_rule(ClockState& clock, std::string_view greatest, std::int64_t now_ms);

// The system's UTC time in whole ms since 1970; 0 before 1970.
std::int64_t system_now_ms();

// The hybrid logical clock of one device, behind one mutex. An exception that leaves a
// locked section poisons it: every later lock fails with "clock poisoned".
class SyncClock {
 public:
  class Guard {
   public:
    ~Guard();
    Guard(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ClockState& state() { return clock_->state_; }
    const std::optional<std::string>& device_id() const { return clock_->state_.device; }
    // Takes the device id from the identity file on first use (open_device, then
    // validate_device_id); on failure nothing is stored and the next call tries again.
    Status adopt_device(const SyncContext& context);
    // The send rule, then the stamp text. Needs an adopted device id.
    std::string next_stamp(std::int64_t now_ms);
    // Whether the next `count` stamps all sort below the ceiling at `now_ms`: a stamp past it
    // would be a bad line on every device, this one included.
    bool stamps_fit(std::size_t count, std::int64_t now_ms) const;
    void receive(std::string_view greatest, std::int64_t now_ms);
    // Whether this process's clock has passed the own log of a dataset folder (a read of the
    // dataset, or the first write to it, took its stamps): the own stamps issued before a
    // restart or a clock correction then stay below the next ones.
    bool passed_own_log(std::string_view dataset_folder) const;
    void note_own_log_passed(std::string_view dataset_folder);

   private:
    friend class SyncClock;
    explicit Guard(SyncClock& clock);
    SyncClock* clock_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Fails with "clock poisoned".
  Result<Guard> lock();
  bool poisoned() const;
  // The adopted id, if any (takes the lock briefly; nullopt when poisoned too).
  std::optional<std::string> device_id();

 private:
  mutable std::mutex mutex_;
  ClockState state_;
  std::set<std::string, std::less<>> passed_own_logs_;
  bool poisoned_ = false;
};

// The process's clock (the one process_device() holds).
SyncClock& process_clock();

}  // namespace kvl::sync
