/*
 * AWS Signature Version 4 for a single Amazon Translate call. sign_translate_request builds the
 * canonical request from fixed headers and the body's hash, then hashes it into the string to
 * sign. That string is signed with the key signing_key derives from the secret through chained
 * hmac_sha256 calls, and hex_lower renders the signature. civil_from_unix and amz_date turn a Unix
 * time into the date text the signature covers.
 */
#include "lyrics/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>

namespace kvl::lyrics {

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xAB gives "ab".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // `length` is filled by HMAC, so the result is exactly the digest's size.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

CivilTime civil_from_unix(int64_t seconds) {
  // Floor division, so instants before 1970 land on the right day too.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // C++ division truncates toward zero, so -1 first gives days 0 and rest -1; the fix-up turns
  // that into days -1 at 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest % 3600 / 60),
          static_cast<int>(rest % 60)};
}

std::string amz_date(const CivilTime& t) {
  char out[32];
  // The year is zero-padded to four digits.
  std::snprintf(out, sizeof out, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

std::string signing_key(std::string_view secret, std::string_view date_stamp,
                        std::string_view region, std::string_view service) {
  // Each HMAC's output keys the next, starting from the secret prefixed with "AWS4".
  std::string k_date = hmac_sha256("AWS4" + std::string(secret), date_stamp);
  std::string k_region = hmac_sha256(k_date, region);
  std::string k_service = hmac_sha256(k_region, service);
  return hmac_sha256(k_service, "aws4_request");
}

SignedRequest sign_translate_request(std::string_view access_key, std::string_view secret,
                                     std::string_view region, std::string_view host,
                                     std::string_view date, std::string_view body) {
  // These names must list the canonical headers below, in the same sorted order, or the signature
  // will not match the one the service computes.
  constexpr std::string_view kSignedHeaders = "content-type;host;x-amz-date;x-amz-target";
  // The date stamp is the first eight characters of the amz date, its YYYYMMDD part.
  std::string date_stamp(date.substr(0, 8));
  std::string canonical_headers =
      "content-type:application/x-amz-json-1.1\nhost:" + std::string(host) +
      "\nx-amz-date:" + std::string(date) +
      "\nx-amz-target:AWSShineFrontendService_20170701.TranslateText\n";
  // Method, path "/", an empty query string, the headers, the signed names and the body's SHA-256
  // in hex; `body` must be exactly the bytes sent.
  std::string canonical_request = "POST\n/\n\n" + canonical_headers + "\n" +
                                  std::string(kSignedHeaders) + "\n" + sha256_hex(body);
  std::string scope = date_stamp + "/" + std::string(region) + "/translate/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(date) + "\n" + scope + "\n" +
                        sha256_hex(canonical_request);
  std::string signature =
      hex_lower(hmac_sha256(signing_key(secret, date_stamp, region, "translate"), to_sign));
  return {std::string(date), "AWS4-HMAC-SHA256 Credential=" + std::string(access_key) + "/" +
                                 scope + ", SignedHeaders=" + std::string(kSignedHeaders) +
                                 ", Signature=" + signature};
}

}  // namespace kvl::lyrics
