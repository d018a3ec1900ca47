// Seeded random and truncated input for the stamp reader and the identity-file reader.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "store/test_data_dir.h"
#include "tavro-sync/hlc.h"
#include "tavro-sync/store.h"

namespace kvl::sync {
namespace {

namespace fs = std::filesystem;

std::string mutate(std::string text, std::mt19937& random) {
  static constexpr std::string_view kBytes = "0123456789-:TZ./tzAa\xFF ";
  switch (random() % 4) {
    case 0:
      if (!text.empty()) text[random() % text.size()] = kBytes[random() % kBytes.size()];
      break;
    case 1:
      text.resize(random() % (text.size() + 1));
      break;
    case 2:
      text.insert(random() % (text.size() + 1), 1, kBytes[random() % kBytes.size()]);
      break;
    default:
      if (!text.empty()) text.erase(random() % text.size(), 1);
  }
  return text;
}

// Is the date and time of a stamp in range, so that formatting gives the same text back?
bool in_range(std::string_view t) {
  auto n = [&](size_t pos, size_t width) { return std::stoi(std::string(t.substr(pos, width))); };
  const int month = n(5, 2);
  if (month < 1 || month > 12) return false;
  const int year = n(0, 4);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int day = n(8, 2);
  return day >= 1 && day <= days[month - 1] && n(11, 2) < 24 && n(14, 2) < 60 && n(17, 2) < 60;
}

TEST(StampFuzz, MutatedAndRandomTextsParseOnlyWhenValidAndInRangeAndRoundTrip) {
  std::mt19937 random(8103);
  const std::string seed = "2024-05-01T09:30:00.250Z/0003/office-pc-7k2q";
  std::string text = seed;
  int valid = 0;
  for (int i = 0; i < 200'000; ++i) {
    text = i % 8 == 0 ? seed : mutate(text, random);
    if (i % 1000 == 999) {
      text.assign(random() % 80, '\0');
      for (char& c : text) c = static_cast<char>(random());
    }
    auto parsed = parse_stamp(text);
    ASSERT_EQ(parsed.has_value(), is_valid_stamp(text)) << text;
    if (!parsed) continue;
    ++valid;
    ASSERT_LE(parsed->counter, kMaxStampCounter);
    // Only a stamp in range parses, so its text order is its time order.
    ASSERT_TRUE(in_range(text)) << text;
    ASSERT_EQ(format_stamp(parsed->ms, parsed->counter, parsed->device), text);
    ClockState clock{"me", 0, 0};
    apply_receive_rule(clock, text, 0);
    // Followed unless no real clock can have written it.
    if (!beyond_real_clocks(text, 0)) {
      ASSERT_GE(clock.ms, parsed->ms);
    } else {
      ASSERT_EQ(clock.ms, 0);
    }
  }
  EXPECT_GT(valid, 1000);
}

TEST(IdentityFuzz, AnyFileContentGivesAValidIdAndAWholeFile) {
  std::mt19937 random(8102);
  const fs::path folder = testing::make_temp_dir("idfuzz");
  const fs::path path = folder / "tavro-device.json";
  const std::string good = "{\"dev\":\"kept-0001\",\"host\":\"pc\"}\n";
  static constexpr std::string_view kBytes = "{}[]\":,\\ dev0123456789-abcxyzABC\xEF\xBB\xBF\xFF\n";
  for (int i = 0; i < 600; ++i) {
    std::string text = good;
    switch (i % 3) {
      case 0:
        text.resize(random() % (good.size() + 1));
        break;
      case 1:
        for (int n = 1 + random() % 4; n > 0; --n) {
          text[random() % text.size()] = kBytes[random() % kBytes.size()];
        }
        break;
      default:
        text.assign(random() % 200, ' ');
        for (char& c : text) c = kBytes[random() % kBytes.size()];
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto id = load_or_create_device(folder, "PC");
    ASSERT_TRUE(id.ok()) << id.error().message;
    ASSERT_TRUE(is_valid_device_id(*id)) << *id;
    // Either the file held a valid id and was left alone, or it was replaced whole.
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    if (written == text) {
      ASSERT_NE(text.find("\"" + *id + "\""), std::string::npos) << text;
    } else {
      ASSERT_EQ(written, "{\"dev\":\"" + *id + "\",\"host\":\"PC\"}\n");
    }
  }
}

}  // namespace
}  // namespace kvl::sync
