/*
 * Tests pin down the device log's line format and its readers. log_header_line and record_line
 * must each write one exact byte form. parse_log must split a text into a header, records, a count
 * of bad lines and a too_new flag. read_log_json, announces_newer_format, own_stamp and
 * each_stamped_line must agree with what parse_log takes from the same text. Most cases build
 * lines from field_line and the shared stamp kT, read them back, and compare the canonical_json
 * form of the values.
 */
#include "tavro-sync/device_log.h"

#include <gtest/gtest.h>

#include <random>

#include "tavro-sync/hlc.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/merge.h"

namespace kvl::sync {
namespace {

// A stamp the reader accepts. Sharing it keeps every built line valid apart from the part a case
// changes on purpose.
constexpr std::string_view kT = "2024-05-01T09:30:00.250Z/0000/pc-test";

// Splices v_text in raw, so numbers and nested values reach the reader spelled exactly as given.
// extra goes after the stamp and before the closing brace, so it must start with a comma to keep
// the object well formed. Example: field_line("1e2") gives {"r":"a","f":"x","v":1e2,"t":"<kT>"}.
std::string field_line(std::string_view v_text, std::string_view extra = "") {
  return std::string(R"({"r":"a","f":"x","v":)") + std::string(v_text) + R"(,"t":")" +
         std::string(kT) + "\"" + std::string(extra) + "}";
}

TEST(LogLines, HeaderAndRecordLinesHaveOneExactByteForm) {
  EXPECT_EQ(log_header_line("kvl.library", "office-pc-7k2q"),
            R"({"tavro":"log","v":1,"ds":"kvl.library","dev":"office-pc-7k2q"})");
  struct Case {
    SyncRecord record;
    std::string line;
  };
  // The expected lines show the written form. Members come in the order r, f, v, t, and f is left
  // out when absent. Object keys are sorted. Quote, backslash and control characters are escaped,
  // while slash, DEL and non-ASCII text stay raw bytes.
  const Case cases[] = {
      {{"a", "title", "x", std::string(kT)},
       R"({"r":"a","f":"title","v":"x","t":")" + std::string(kT) + "\"}"},
      {{"a", std::nullopt, nullptr, std::string(kT)},
       R"({"r":"a","v":null,"t":")" + std::string(kT) + "\"}"},
      {{"a", "o", json::parse(R"({"b":1,"a":[true,null]})"), std::string(kT)},
       R"({"r":"a","f":"o","v":{"a":[true,null],"b":1},"t":")" + std::string(kT) + "\"}"},
      {{"q\"\\/\x7f", "\n\t\x01", "한글 \x1f", std::string(kT)},
       R"({"r":"q\"\\/)" "\x7f" R"(","f":"\n\t\u0001","v":"한글 \u001f","t":")" + std::string(kT) +
           "\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_line(c.record), c.line);
}

TEST(LogLines, ARecordLineReadsBackAsTheSameRecord) {
  // The row id is built with an explicit length of 4, so it holds an embedded NUL byte that must
  // survive writing and reading back.
  SyncRecord record{std::string("k\0ey", 4), "f",
                    json::parse(R"({"z":[1,-2,1.5,"s"],"a":{}})"), std::string(kT)};
  ParsedLog parsed = parse_log(record_line(record) + "\n");
  ASSERT_EQ(parsed.records.size(), 1u);
  EXPECT_EQ(parsed.records[0].r, record.r);
  EXPECT_EQ(parsed.records[0].f, record.f);
  EXPECT_EQ(canonical_json(parsed.records[0].v), canonical_json(record.v));
  EXPECT_EQ(parsed.records[0].t, record.t);
}

// Numbers keep the form they were read in: integer literals that fit 64 bits stay integers,
// everything else is a double written from its shortest digits.
TEST(LogNumbers, ValuesAreWrittenBackInTheirCanonicalForm) {
  struct Case {
    const char* read;
    const char* written;
  };
  // Traces: "1e2" is not an integer literal, so it becomes the double 100.0. "-0" becomes -0.0
  // because an integer has no negative zero. 18446744073709551615 is the largest unsigned 64-bit
  // value and stays an integer, while one more turns into a double. -9223372036854775808 is the
  // lowest signed 64-bit value. The written form switches to an exponent between 1e-5 and 1e-6 and
  // between 1e15 and 1e16. A repeated key keeps the later value, and "-0" inside a string is left
  // as text.
  const Case cases[] = {
      {"1", "1"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"12.25", "12.25"},
      {"0.00015", "0.00015"},
      {"1e-5", "0.00001"},
      {"1e-6", "1e-6"},
      {"1.5e-7", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1e21", "1e+21"},
      {"0.1", "0.1"},
      {"0", "0"},
      {"0.0", "0.0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"-0e3", "-0.0"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"[-0,{\"b\":-0}]", "[-0.0,{\"b\":-0.0}]"},
      {R"({"b":1,"a":{"d":1,"c":2}})", R"({"a":{"c":2,"d":1},"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"("-0")", R"("-0")"},
      {R"(["a\"-0",-0])", R"(["a\"-0",-0.0])"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    auto value = read_log_json(c.read);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(canonical_json(*value), c.written);
    // A log line takes the same value, whichever of the reader's paths reads it.
    ParsedLog parsed = parse_log(field_line(c.read));
    ASSERT_EQ(parsed.records.size(), 1u);
    EXPECT_EQ(canonical_json(parsed.records[0].v), c.written);
  }
}

// 1e400 and -1E999 overflow a double. Instead of becoming infinities, they make the value
// unreadable, and inside a record line they make the line bad.
TEST(LogNumbers, NumbersBeyondTheDoubleRangeAreNotJson) {
  EXPECT_FALSE(read_log_json("1e400").has_value());
  EXPECT_FALSE(read_log_json("-1E999").has_value());
  EXPECT_EQ(parse_log(field_line("1e400")).bad, 1u);
}

TEST(ParseLog, EachOfTheseLinesIsBad) {
  // Each line is bad for one reason. The cases are: two carriage returns (a single one before the
  // newline is blank, as a later test shows); a top-level array or number; truncated JSON; text
  // after the object; r empty, non-string or missing; f null, empty or non-string; v missing; t
  // with a lowercase z, non-string or missing; f missing while v is not null; a 0xff byte that is
  // not UTF-8; and a lone surrogate escape.
  const std::string cases[] = {
      "\r\r",
      "[1,2]",
      "42",
      "{",
      R"({"r":"a","f":"x","v":1,"t":")" + std::string(kT) + "\"} x",
      R"({"r":"","f":"x","v":1,"t":")" + std::string(kT) + "\"}",
      R"({"r":5,"f":"x","v":1,"t":")" + std::string(kT) + "\"}",
      R"({"f":"x","v":1,"t":")" + std::string(kT) + "\"}",
      R"({"r":"a","f":null,"v":1,"t":")" + std::string(kT) + "\"}",
      R"({"r":"a","f":"","v":1,"t":")" + std::string(kT) + "\"}",
      R"({"r":"a","f":7,"v":1,"t":")" + std::string(kT) + "\"}",
      R"({"r":"a","f":"x","t":")" + std::string(kT) + "\"}",
      R"({"r":"a","f":"x","v":1,"t":"2024-05-01T09:30:00.250z/0000/pc-test"})",
      R"({"r":"a","f":"x","v":1,"t":5})",
      R"({"r":"a","f":"x","v":1})",
      R"({"r":"a","v":5,"t":")" + std::string(kT) + "\"}",
      "{\"r\":\"a\xff\",\"f\":\"x\",\"v\":1,\"t\":\"" + std::string(kT) + "\"}",
      R"({"r":"a","f":"x","v":"\ud800","t":")" + std::string(kT) + "\"}",
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    // A bad line must give neither a record nor a header, and must be counted exactly once.
    ParsedLog parsed = parse_log(line + "\n");
    EXPECT_TRUE(parsed.records.empty());
    EXPECT_EQ(parsed.bad, 1u);
    EXPECT_FALSE(parsed.header.has_value());
  }
}

TEST(ParseLog, ValidRecordsIgnoreUnknownMembersAndKeepTheLaterOfARepeatedOne) {
  std::string t(kT);
  ParsedLog parsed = parse_log(
      R"({"r":"a","f":"x","v":1,"t":")" + t + R"(","extra":[1,{"y":2}]})" "\n"
      R"({"r":"b","v":null,"t":")" + t + R"("})" "\n"
      R"({"r":"","f":"x","v":1,"r":"c","t":")" + t + R"("})" "\n"
      R"({"r":"d","f":"x","v":1,"t":")" + t + R"(","v":2})" "\n"
      R"({"r":"e","f":"x","v":1,"t":")" + t + R"(","f":""})" "\n");
  ASSERT_EQ(parsed.records.size(), 4u);
  EXPECT_EQ(parsed.bad, 1u);
  EXPECT_EQ(parsed.records[0].r, "a");
  EXPECT_EQ(parsed.records[1].r, "b");
  EXPECT_FALSE(parsed.records[1].f.has_value());
  EXPECT_EQ(parsed.records[2].r, "c");
  EXPECT_EQ(parsed.records[3].v, 2);
}

TEST(ParseLog, BlankLinesAndAnUnterminatedLastLineAreHandledWithoutCounting) {
  std::string t(kT);
  // Lines of only spaces and tabs, and a lone CR before a newline, are blanks and not counted as
  // bad. The final record has no newline and must still be read.
  ParsedLog parsed = parse_log("\n \t \n\r\n" + field_line("1") + "\n\t\n" + field_line("2"));
  ASSERT_EQ(parsed.records.size(), 2u);
  EXPECT_EQ(parsed.records[1].v, 2);
  EXPECT_EQ(parsed.bad, 0u);
  EXPECT_TRUE(parse_log("").records.empty());
}

TEST(ParseLog, AByteOrderMarkAndCrLfParseLikePlainText) {
  std::string plain = log_header_line("kvl.library", "pc-test") + "\n" + field_line("1") +
                      "\nnot json\n" + field_line(R"({"b":2,"a":1})") + "\n";
  // The Windows form puts a UTF-8 byte-order mark first and turns every newline into CR LF. Both
  // parses must match record for record, in header and in bad count, where "not json" is the one
  // bad line.
  std::string windows = "\xEF\xBB\xBF";
  for (char c : plain) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ParsedLog a = parse_log(plain);
  ParsedLog b = parse_log(windows);
  ASSERT_EQ(a.records.size(), 2u);
  ASSERT_EQ(b.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(record_line(a.records[i]), record_line(b.records[i]));
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.bad, 1u);
  EXPECT_EQ(b.bad, 1u);
  // A mark anywhere but the very start is part of the line.
  EXPECT_EQ(parse_log(plain + "\xEF\xBB\xBF" + field_line("3")).bad, 2u);
}

TEST(ParseLog, HeadersAnywhereAreKeptFirstAndNeverBad) {
  ParsedLog none = parse_log(field_line("1") + "\n");
  EXPECT_FALSE(none.header.has_value());
  EXPECT_FALSE(none.too_new);

  // The header comes after a record and is followed by another tavro line. Neither header line
  // counts as bad or as a record. The first header is the one kept, and records on both sides of
  // the headers are read.
  ParsedLog two = parse_log(field_line("1") + "\n" + log_header_line("first", "d") + "\n" +
                            R"({"tavro":"anything"})" "\n" + field_line("2") + "\n");
  ASSERT_TRUE(two.header.has_value());
  EXPECT_EQ((*two.header)["ds"], "first");
  EXPECT_EQ(two.bad, 0u);
  EXPECT_EQ(two.records.size(), 2u);
}

TEST(ParseLog, AHeaderOfANewerVersionDropsTheWholeLog) {
  struct Case {
    const char* v;
    bool too_new;
  };
  // Only a number with a whole value of at least 2 counts as newer. That includes 2.0, 1e1 and a
  // value past 64 bits. 1.5 is not whole, so it does not count, and neither do a negative, a
  // string or null.
  const Case cases[] = {{"2", true},    {"2.0", true},    {"10", true},  {"1e1", true},
                        {"18446744073709551616", true},   {"1", false},  {"1.5", false},
                        {"-3", false},  {"\"2\"", false}, {"null", false}, {"1.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    std::string text;
    // A hundred records and a bad line come before the header. So a too-new header placed last
    // must still discard everything read before it: no records, a bad count of zero, and only the
    // header kept.
    for (int i = 0; i < 100; ++i) text += field_line(std::to_string(i)) + "\n";
    text += "bad line\n";
    text += std::string(R"({"tavro":"log","v":)") + c.v + "}\n" + field_line("7") + "\n";
    ParsedLog parsed = parse_log(text);
    EXPECT_EQ(parsed.too_new, c.too_new);
    if (c.too_new) {
      EXPECT_TRUE(parsed.records.empty());
      EXPECT_EQ(parsed.bad, 0u);
      ASSERT_TRUE(parsed.header.has_value());
      EXPECT_EQ(canonical_json((*parsed.header)["v"]), canonical_json(*read_log_json(c.v)));
    } else {
      // In the other branch, the 100 earlier records plus the one after the header are kept, and
      // "bad line" is the single bad line.
      EXPECT_EQ(parsed.records.size(), 101u);
      EXPECT_EQ(parsed.bad, 1u);
    }
  }
  // A header without v announces nothing.
  EXPECT_FALSE(parse_log(R"({"tavro":"log"})" "\n").too_new);
}

// Reading a dataset looks for a newer-format header before merging a log; the look must find
// exactly the logs that parse_log finds too new, however the header is spelled or placed.
TEST(ParseLog, TheQuickLookForANewerFormatAgreesWithTheWholeRead) {
  const std::string records = field_line("1") + "\n" + field_line("2") + "\n";
  const std::string texts[] = {
      "",
      records,
      R"({"tavro":"log","v":2})" "\n" + records,
      records + R"({"tavro":"log","v":2})",  // last line, no line end
      records + R"({"\u0074avro":"log","v":3})" "\n",
      records + R"({"t\u0061vro":1,"v":2.0})" "\r\n",
      records + R"({"tavro":"log","v":"2"})" "\n",
      records + R"({"tavro":"log","v":1})" "\n",
      records + R"({"r":"a","f":"tavro","v":2,"t":")" + std::string(kT) + "\"}\n",
      records + R"({"r":"a","f":"x","v":{"tavro":1,"v":2},"t":")" + std::string(kT) + "\"}\n",
      records + R"({"tavro":"log","v":2)" "\n",  // not JSON: a bad line
      records + R"(["tavro",{"v":2}])" "\n",
      "\xEF\xBB\xBF" R"({"tavro":"log","v":9})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(announces_newer_format(text), parse_log(text).too_new);
  }
}

TEST(ParseLog, PositionsCountValidRecordsOnly) {
  // The header and the bad line between the two records are not counted, so records[1] is the
  // second valid record.
  ParsedLog parsed = parse_log(log_header_line("kvl.library", "pc") + "\n" + field_line("1") +
                               "\nbad\n" + field_line("2") + "\n");
  ASSERT_EQ(parsed.records.size(), 2u);
  EXPECT_EQ(parsed.records[0].v, 1);
  EXPECT_EQ(parsed.records[1].v, 2);
}

TEST(ParseLog, NestingBeyondTheBoundIsBadInEveryMember) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The bare value gets kMaxLogValueDepth - 1 levels, so it reaches the bound exactly and one more
  // level is bad. The same bound applies to an unknown member x. read_log_json reads a bare value,
  // so it allows kMaxLogValueDepth itself. Example: nested(3) is "[[[]]]".
  std::size_t inside_line = kMaxLogValueDepth - 1;  // the line's own object is one level
  EXPECT_EQ(parse_log(field_line(nested(inside_line))).records.size(), 1u);
  EXPECT_EQ(parse_log(field_line(nested(inside_line + 1))).bad, 1u);
  EXPECT_EQ(parse_log(field_line("1", ",\"x\":" + nested(inside_line + 1))).bad, 1u);
  // Brackets inside strings are text.
  EXPECT_EQ(parse_log(field_line("\"" + std::string(2000, '[') + "\"")).records.size(), 1u);
  EXPECT_FALSE(read_log_json(nested(kMaxLogValueDepth + 1)).has_value());
  EXPECT_TRUE(read_log_json(nested(kMaxLogValueDepth)).has_value());
}

TEST(ParseLog, ALineOfTinyValuesPastTheTreeBudgetIsBadAndTheLinesAroundItStay) {
  // 2,000 values take about 100 kB as a tree; the budget is lowered below that.
  constexpr std::size_t kBudget = 64 * 1024;
  auto many = [](std::string_view one, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text.append(i ? "," : "").append(one);
    return text + "]";
  };
  auto members = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
      text.append(i ? "," : "").append("\"" + std::to_string(i) + "\":0");
    }
    return text + "}";
  };
  struct Case {
    std::string name;
    std::string line;
  };
  // Each line goes over the lowered budget through many small values, not one large one. The two
  // slow-reader cases add a -0 or a 20-digit integer, so both reading paths are held to the
  // budget. The header case shows that an oversized header is bad and is not kept.
  const Case cases[] = {
      {"numbers", field_line(many("0", 2000))},
      {"nulls", field_line(many("null", 2000))},
      {"empty strings", field_line(many("\"\"", 2000))},
      {"members", field_line(members(1000))},
      {"read by the slow reader (-0)", field_line(many("-0", 2000))},
      {"read by the slow reader (a 20-digit integer)",
       field_line(many("0", 2000) + ",\"y\":18446744073709551616")},
      {"a header", R"({"tavro":"log","v":1,"x":)" + many("0", 2000) + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedLog parsed =
        parse_log(field_line("1") + "\n" + c.line + "\n" + field_line("2") + "\n", kBudget);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].v, 1);
    EXPECT_EQ(parsed.records[1].v, 2);
    EXPECT_EQ(parsed.bad, 1u);
    EXPECT_FALSE(parsed.header.has_value());
    // The same line is read whole under the usual budget.
    ParsedLog whole = parse_log(c.line + "\n");
    EXPECT_EQ(whole.bad, 0u);
  }
  // The budget is read_log_json's second argument: 2,000 zeros are refused under 64 KiB, while 200
  // fit.
  EXPECT_FALSE(read_log_json(many("0", 2000), kBudget).has_value());
  EXPECT_TRUE(read_log_json(many("0", 200), kBudget).has_value());
}

// Random and truncated bytes never crash or hang the reader, and whatever it takes as a record
// writes back to a line that reads as the same record.
// A line is known by the stamp the reader takes from it, never by a member "t" its value holds
// or by the text a torn line ends in.
TEST(OwnStamp, IsTheTopLevelMemberTOfALineTheReaderTakesAsAnObject) {
  const std::string own(kT);
  const std::string other = "2024-05-01T09:00:00.000Z/0000/peer-c";
  struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> stamp;
  };
  // own_stamp returns the top-level t only when the single line parses as one object that is not a
  // header. That holds even when the line is bad as a record, and a trailing CR is allowed. A t
  // inside v, a torn line, leading text, a byte-order mark, a second line, or a non-string t gives
  // no stamp.
  const std::vector<Case> cases = {
      {"a record", field_line("1"), own},
      {"a value's member first", field_line(R"({"t":")" + other + R"("})"), own},
      {"a nested value's member", field_line(R"([{"x":{"t":")" + other + R"("}}])"), own},
      {"the value's member only", R"({"r":"a","f":"x","v":{"t":")" + other + R"("}})",
       std::nullopt},
      {"the member spelled with an escape",
       R"({"r":"a","f":"x","v":{"t":")" + other + R"("},"\u0074":")" + own + R"("})", own},
      {"blanks around the colon",
       R"({"r":"a","f":"x","v":{"t":")" + other + R"("},"t" : ")" + own + R"("})", own},
      {"a repeated member keeps the later",
       R"({"r":"a","f":"x","v":1,"t":")" + other + R"(","t":")" + own + R"("})", own},
      {"a line the reader calls bad", R"({"r":"","v":5,"t":")" + own + R"("})", own},
      {"a carriage return at the end", field_line("1") + "\r", own},
      {"a stamp that is no string", R"({"r":"a","f":"x","v":1,"t":5})", std::nullopt},
      {"torn after the stamp", R"({"r":"a","f":"x","v":1,"t":")" + own + "\"", std::nullopt},
      {"no object", R"(x "t":")" + own + "\"", std::nullopt},
      {"a header", R"({"tavro":"log","v":1,"t":")" + own + R"("})", std::nullopt},
      {"two lines", field_line("1") + "\n" + field_line("2"), std::nullopt},
      {"a byte-order mark", "\xEF\xBB\xBF" + field_line("1"), std::nullopt},
      {"blank", " \t", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(own_stamp(c.line), c.stamp) << c.what;

  // A whole text: each stamped line with its own stamp, in order.
  std::string text = "\xEF\xBB\xBF" + log_header_line("kvl.library", "pc-test") + "\n";
  std::vector<std::pair<std::string, std::string>> want;
  for (const Case& c : cases) {
    // Only single-line cases that carry a stamp go into the text.
    if (!c.stamp || c.line.find('\n') != std::string::npos) continue;
    text += c.line + "\n";
    // The expected line drops a trailing CR, since the CR before the newline is not part of the
    // line passed on.
    want.emplace_back(c.line.ends_with('\r') ? c.line.substr(0, c.line.size() - 1) : c.line,
                      *c.stamp);
  }
  std::vector<std::pair<std::string, std::string>> got;
  each_stamped_line(text, [&](std::string_view line, std::string_view stamp) {
    got.emplace_back(line, stamp);
    return true;
  });
  EXPECT_EQ(got, want);
}

TEST(ParseLogFuzz, RandomAndTruncatedTextsKeepTheReadersInvariants) {
  // The valid text mixes a header, CR LF record lines whose values include -0, a number past 64
  // bits, nested objects, escapes and true, and a last unterminated record with no f.
  std::string valid = log_header_line("kvl.library", "pc") + "\n";
  for (const char* v : {"1", "-0", "1e2", "18446744073709551616", R"({"b":[1,{"c":null}],"a":"x"})",
                        "\"\\u00e9\\n\"", "true"}) {
    valid += field_line(v) + "\r\n";
  }
  valid += R"({"r":"w","v":null,"t":")" + std::string(kT) + "\"}";
  // JSON punctuation, digits, keyword letters, whitespace, the byte-order-mark bytes and 0xff, so
  // random edits often produce text close to valid.
  const std::string alphabet = "{}[]\":,-0123456789.eE+ \t\r\nrfvtnulltruefalse\\u\xEF\xBB\xBF\xff";
  // A fixed seed makes every run replay the same edits.
  std::mt19937 rng(20261216);
  // Every record parse_log accepts must carry a valid stamp and survive a write, read and write
  // round trip byte for byte. read_log_json is run on the whole text only to show that it returns.
  auto check = [](std::string_view text) {
    ParsedLog parsed = parse_log(text);
    for (const SyncRecord& record : parsed.records) {
      ASSERT_TRUE(is_valid_stamp(record.t));
      ParsedLog again = parse_log(record_line(record));
      ASSERT_EQ(again.records.size(), 1u);
      ASSERT_EQ(record_line(again.records[0]), record_line(record));
    }
    (void)read_log_json(text);
  };
  // Every prefix of the valid text is read, from empty up to whole, including cuts inside escapes
  // and CR LF pairs.
  for (std::size_t cut = 0; cut <= valid.size(); ++cut) check(std::string_view(valid).substr(0, cut));
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    // One to eight edits per round: insert an alphabet character, delete a byte, or overwrite a
    // byte with any value.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
      }
    }
    check(text);
    // Pure noise of up to 299 alphabet characters, checked separately from the edited text.
    std::string noise(rng() % 300, '\0');
    for (char& c : noise) c = alphabet[rng() % alphabet.size()];
    check(noise);
  }
}

}  // namespace
}  // namespace kvl::sync
