/*
 * Checks the signing helpers used for Amazon Translate requests against fixed vectors: SHA-256 and
 * HMAC-SHA256 digests as lowercase hex, the derived signing key, and the conversion from Unix
 * seconds to civil time and the compact amz date. A full sign_translate_request call is checked
 * against a pinned Authorization value.
 */
#include "lyrics/sigv4.h"

#include <gtest/gtest.h>

namespace kvl::lyrics {
namespace {

TEST(Sigv4Digests, Sha256AndHmacMatchPublishedVectors) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test cases 1 and 6 (the second with a key longer than a block).
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'),
                                  "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Sigv4Digests, SigningKeyMatchesTheVendorsExample) {
  // The derived key chains HMACs over the date stamp, region and service. A change in any of the
  // four inputs, or in their order, changes the result.
  EXPECT_EQ(hex_lower(signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215",
                                  "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(Sigv4Calendar, CivilFromUnixAndAmzDate) {
  struct Case {
    int64_t seconds;
    CivilTime expected;
    const char* amz;
  };
  // The cases cover the epoch, a leap day in a century year, the last second of a year, and a time
  // with every field non-zero. The single digits in that time check the zero padding in amz_date.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}, "19700101T000000Z"},
      {951782400, {2000, 2, 29, 0, 0, 0}, "20000229T000000Z"},
      {4102444799, {2099, 12, 31, 23, 59, 59}, "20991231T235959Z"},
      {1709618828, {2024, 3, 5, 6, 7, 8}, "20240305T060708Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(civil_from_unix(c.seconds), c.expected) << c.seconds;
    EXPECT_EQ(amz_date(civil_from_unix(c.seconds)), c.amz);
  }
}

TEST(Sigv4Request, GoldenSignatureComputedElsewhere) {
  // Computed once with Python's hmac and hashlib over the same canonical request.
  SignedRequest signed_request = sign_translate_request(
      "AKIDEXAMPLE", "SECRETkey/EXAMPLE+1", "eu-west-1", "translate.eu-west-1.amazonaws.com",
      "20240305T060708Z",
      R"({"SourceLanguageCode":"auto","TargetLanguageCode":"ko","Text":"Hello\nworld"})");
  // The supplied timestamp is returned unchanged, for the caller to send as the x-amz-date header.
  EXPECT_EQ(signed_request.amz_date, "20240305T060708Z");
  // The signed header names are listed lowercase and sorted. The credential scope is the date part
  // of the timestamp, the region, translate and aws4_request. Any change to the canonical request
  // changes the signature.
  EXPECT_EQ(signed_request.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240305/eu-west-1/translate/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date;x-amz-target, "
            "Signature=98ff01b5762f33e08c9562e1dc4d0604590ca435a04c6edf8b1d53766ea9fb1e");
}

}  // namespace
}  // namespace kvl::lyrics
