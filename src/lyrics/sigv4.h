// Request signing for Amazon Translate (AWS Signature Version 4), with the digest and calendar
// helpers it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/digest.h"
#include "lib/result.h"

namespace kvl::lyrics {

// The 32-byte HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);
std::string hex_lower(std::string_view bytes);

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
  bool operator==(const CivilTime&) const = default;
};
// Seconds since 1970-01-01 00:00:00 UTC to the UTC calendar (proleptic Gregorian).
CivilTime civil_from_unix(int64_t seconds);
// "YYYYMMDDTHHMMSSZ".
std::string amz_date(const CivilTime& t);

// kSigning: HMAC chain over the date stamp, region, service and "aws4_request".
std::string signing_key(std::string_view secret, std::string_view date_stamp,
                        std::string_view region, std::string_view service);

struct SignedRequest {
  std::string amz_date;
  std::string authorization;
};

// Signs one TranslateText POST to "/" of `host` carrying exactly `body`.
SignedRequest sign_translate_request(std::string_view access_key, std::string_view secret,
                                     std::string_view region, std::string_view host,
                                     std::string_view amz_date, std::string_view body);

}  // namespace kvl::lyrics
