// The vault's JSON rules as the reader and writer apply them to any record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace otk::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\x7f", "\"\x7f\""},
      {"Почта €😀", "\"Почта €😀\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // a cut sequence: one U+FFFD per byte
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
      // Plain runs on both sides of every kind of byte that is not copied as it is.
      {"ab<cd\"ef\ngh\x01ij\xffkl\u2028mnПрop", R"("ab\u003ccd\"ef\ngh\u0001ij)"
                                                 "\xef\xbf\xbd" R"(kl\u2028mnПрop")"},
      // Long runs, read in blocks of sixteen, with a byte to escape or check in each block.
      {std::string(20, 'a') + "<" + std::string(17, '\x7f') + "\xff" + std::string(15, 'c') +
           "\xd0\xb6" + std::string(16, 'd') + "&",
       "\"" + std::string(20, 'a') + R"(\u003c)" + std::string(17, '\x7f') + "\xef\xbf\xbd" +
           std::string(15, 'c') + "\xd0\xb6" + std::string(16, 'd') + R"(\u0026")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    // Because out starts empty, the result is the quoted string alone. In the long-run case the 20
    // 'a's fill the first 16-byte block and four bytes of the second, putting '<' at offset 20.
    // The 17 DEL bytes then carry the invalid byte to offset 38, inside the third block.
    append_string(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Calls come in the order of the text: key before each member's value, with begin_object and
// end_object paired. The writer adds the commas itself, and in the indented layout also the
// newlines and the two-space indent, keeping an empty object as {}.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("n");
  w.integer(-7);
  w.key("u");
  // The largest uint64, 2^64 - 1, must be written in full.
  w.unsigned_integer(18446744073709551615u);
  w.key("o");
  w.begin_object();
  w.key("b");
  w.boolean(true);
  w.key("z");
  w.null();
  w.end_object();
  w.key("e");
  w.begin_object();
  w.end_object();
  w.key("s");
  w.string("x");
  w.end_object();
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  Writer compact;
  write_sample(compact);
  EXPECT_EQ(compact.take(),
            R"({"n":-7,"u":18446744073709551615,"o":{"b":true,"z":null},"e":{},"s":"x"})");
  Writer indented(Layout::indented);
  write_sample(indented);
  EXPECT_EQ(indented.take(),
            "{\n"
            "  \"n\": -7,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"o\": {\n"
            "    \"b\": true,\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"e\": {},\n"
            "  \"s\": \"x\"\n"
            "}");
}

// A record with one field of every kind, for the reading rules.
struct Sample {
  std::string text;
  bool flag = false;
  std::int64_t i64 = 0;
  std::uint32_t u32 = 0;
  std::uint8_t u8 = 0;
  DateTime when;

  // Defaulted equality compares every field, so EXPECT_EQ checks the whole record.
  bool operator==(const Sample&) const = default;
};

// The field table ties member names to lambdas that store into s by reference. "ask" names the
// text field and "when_at" the date-time. Since s starts as a copy of the argument, members that
// are absent or null leave its values as given.
Result<Sample> read_sample(std::string_view input, Sample s = {}) {
  const Field fields[] = {
      {"ask", [&](Reader& r) { return read_string(r, s.text); }},
      {"flag", [&](Reader& r) { return read_bool(r, s.flag); }},
      {"i64", [&](Reader& r) { return read_integer(r, s.i64); }},
      {"u32", [&](Reader& r) { return read_integer(r, s.u32); }},
      {"u8", [&](Reader& r) { return read_integer(r, s.u8); }},
      {"when_at", [&](Reader& r) { return read_datetime(r, s.when); }},
  };
  auto st = read_document(input, [&](Reader& r) -> Status {
    // A top-level null is accepted and returns s unchanged. Any other value goes to read_members,
    // which matches its names against the table.
    if (take_null(r)) {
      return {};
    }
    return read_members(r, fields);
  });
  if (!st) {
    // Converts the failed status into a failed Result<Sample> carrying the same error.
    return fail(st.error());
  }
  return s;
}

Sample with_text(std::string t) {
  Sample s;
  s.text = std::move(t);
  return s;
}

TEST(JsonReader, MembersAndValues) {
  Sample full;
  full.text = "t";
  full.flag = true;
  // INT64_MIN is written as -9223372036854775807 - 1 because 9223372036854775808 does not fit in
  // int64 before the minus is applied.
  full.i64 = -9223372036854775807 - 1;
  full.u32 = 4294967295u;
  full.u8 = 255;
  // An instant half a second after the epoch at +01:00. The case reading 00:00:00.5Z also equals
  // it, so date-time equality compares the instant and not the offset.
  full.when = DateTime::from_unix(0, 500000000, 3600);
  Sample ints;
  ints.i64 = 9223372036854775807;
  const struct {
    const char* name;
    std::string input;
    Sample want;
  } cases[] = {
      {"every kind",
       R"({"ask":"t","flag":true,"i64":-9223372036854775808,"u32":4294967295,"u8":255,)"
       R"("when_at":"1970-01-01T01:00:00.5+01:00"})",
       full},
      {"names in any case", R"({"ASK":"t","Flag":true,"I64":-9223372036854775808,)"
                            R"("u32":4294967295,"U8":255,"WHEN_AT":"1970-01-01T00:00:00.5Z"})",
       full},
      {"underscore is significant", R"({"whenat":"1970-01-01T00:00:00Z"})", Sample{}},
      {"kelvin sign and long s fold", "{\"a\xc5\xbf\xe2\x84\xaa\":\"a\"}", with_text("a")},
      {"other look-alikes do not fold", "{\"\xc3\xa1sk\":\"a\",\"\xc4\xb1\x36\x34\":1}",
       Sample{}},
      {"unknown members skipped",
       R"({"x":{"y":[1,{"z":null}],"w":"s"},"ask":"a","arr":[],"n":-1.5e-3})", with_text("a")},
      {"later member wins", R"({"ask":"a","ASK":"b"})", with_text("b")},
      {"null leaves a field alone", R"({"ask":"a","ask":null,"flag":null,"i64":null})",
       with_text("a")},
      {"top-level null", "null", Sample{}},
      {"whitespace around and between", " \t\r\n{ \"ask\" :\n\"a\" } \n", with_text("a")},
      {"max int64", R"({"i64":9223372036854775807})", ints},
      {"minus zero is a signed zero", R"({"i64":-0})", Sample{}},
      {"escapes", R"({"ask":"\"\\\/\b\f\n\r\t\u00e9\u0000"})",
       with_text(std::string("\"\\/\b\f\n\r\t\xc3\xa9\0", 11))},
      {"surrogate pair", R"({"ask":"\ud83d\ude00"})", with_text("😀")},
      {"lone high surrogate", R"({"ask":"\ud800"})", with_text("\xef\xbf\xbd")},
      {"high surrogate then letter", R"({"ask":"\uD800\u0041"})", with_text("\xef\xbf\xbd" "A")},
      {"lone low surrogate", R"({"ask":"a\udc00b"})", with_text("a\xef\xbf\xbd" "b")},
      {"two highs then a pair", R"({"ask":"\ud800\ud800\udc00"})",
       with_text("\xef\xbf\xbd\xf0\x90\x80\x80")},
      {"escaped backslash before u", R"({"ask":"\\ud800"})", with_text("\\ud800")},
      {"invalid UTF-8 reads as U+FFFD", "{\"ask\":\"a\xff\xfe" "b\xc3\"}",
       with_text("a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd")},
      {"invalid UTF-8 in a name", "{\"as\xffk\":\"a\"}", Sample{}},
      {"huge numbers in unknown members", "{\"x\":1e999,\"y\":-1E+400,\"z\":" +
                                              std::string(400, '9') + ",\"ask\":\"a\"}",
       with_text("a")},
      // Runs longer than the tokenizer's 16-byte blocks, with escapes, non-ASCII and
      // invalid bytes on both sides of block boundaries.
      {"long texts", "{\"ask\":\"" + std::string(37, 'a') + "\\n" + std::string(20, 'b') +
                         "\xc3\xa9" + std::string(15, 'c') + "\xff\\u0041" +
                         std::string(16, 'd') + "\"}",
       with_text(std::string(37, 'a') + "\n" + std::string(20, 'b') + "\xc3\xa9" +
                 std::string(15, 'c') + "\xef\xbf\xbd" "A" + std::string(16, 'd'))},
      {"deep nesting at the limit", "{\"x\":" + std::string(kMaxDepth - 1, '[') +
                                        std::string(kMaxDepth - 1, ']') + ",\"ask\":\"a\"}",
       with_text("a")},
  };
  // Names match without regard to case, but the underscore must match, and only some non-ASCII
  // letters fold. Unknown members of any shape are skipped, even with numbers too large for any
  // integer. For a repeated name the last one wins, and null keeps the field as it was. An
  // unpaired surrogate escape or invalid UTF-8 in a value reads as U+FFFD, while invalid UTF-8 in
  // a name matches nothing. The object is one level, so kMaxDepth - 1 arrays inside it reach
  // exactly kMaxDepth and are accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_sample(c.input);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The table lists NAME before name. An exact match is taken wherever it sits in the table; only
// without one does the first field whose name folds to the input win.
TEST(JsonReader, ExactNamePreferred) {
  std::string lower;
  std::string upper;
  const Field fields[] = {
      {"NAME", [&](Reader& r) { return read_string(r, upper); }},
      {"name", [&](Reader& r) { return read_string(r, lower); }},
  };
  // Both targets are cleared before each read so the checks see only what this document stored.
  auto read = [&](std::string_view in) {
    lower.clear();
    upper.clear();
    return read_document(in, [&](Reader& r) { return read_members(r, fields); });
  };
  ASSERT_TRUE(read(R"({"name":"a"})"));
  EXPECT_EQ(lower, "a");
  EXPECT_EQ(upper, "");
  ASSERT_TRUE(read(R"({"Name":"b"})"));  // no exact match: the first that folds
  EXPECT_EQ(upper, "b");
  EXPECT_EQ(lower, "");
}

// Byte positions count from 0: in {"ask":"a",} the '}' after the comma is byte 11. Field errors
// carry the member name after "json: ". A number that is not an integer is refused as such before
// any range check, so 1e999 is "not an integer" while a 21-digit integer is "out of range". -0
// reads as 0 for int64 but is out of range for uint32.
TEST(JsonReader, Refusals) {
  const struct {
    const char* name;
    std::string input;
    const char* want;
  } cases[] = {
      {"empty", "", "json: unexpected end of input"},
      {"only whitespace", " \n", "json: unexpected end of input"},
      {"truncated", R"({"ask":"a")", "json: unexpected end of input"},
      {"unterminated string", R"({"ask":"a)", "json: unexpected end of input"},
      {"trailing data", "{} x", "json: syntax error at byte 3: data after the value"},
      {"two values", "{}{}", "json: syntax error at byte 2: data after the value"},
      {"NUL after the value", std::string("{}\0", 3),
       "json: syntax error at byte 2: data after the value"},
      {"NUL inside a string", std::string("{\"ask\":\"a\0b\"}", 13),
       "json: syntax error at byte 9: invalid character in a string"},
      {"trailing comma", R"({"ask":"a",})", "json: syntax error at byte 11: expected a member name"},
      {"comment", "/* c */{}", "json: syntax error at byte 0: invalid value"},
      {"line comment after", "{} // c", "json: syntax error at byte 3: data after the value"},
      {"NaN", R"({"x":NaN})", "json: syntax error at byte 5: invalid value"},
      {"Infinity", R"({"x":-Infinity})", "json: syntax error at byte 6: invalid value"},
      {"leading zero", R"({"x":01})", "json: syntax error at byte 6: expected ',' or '}'"},
      {"plus sign", R"({"x":+1})", "json: syntax error at byte 5: invalid value"},
      {"bare fraction", R"({"x":1.})", "json: syntax error at byte 7: missing digits after '.'"},
      {"single quotes", "{'ask':'a'}", "json: syntax error at byte 1: expected a member name"},
      {"raw control character", "{\"ask\":\"a\tb\"}",
       "json: syntax error at byte 9: invalid character in a string"},
      {"bad escape", R"({"ask":"\x"})", "json: syntax error at byte 8: invalid character in a string"},
      {"bad hex", R"({"ask":"\u12G4"})", "json: syntax error at byte 8: invalid \\u escape"},
      {"byte-order mark", "\xef\xbb\xbf{}", "json: syntax error at byte 0: invalid value"},
      {"too deep", std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
       "json: nesting deeper than 10000 levels"},
      {"escape cut by the end", R"({"ask":"\)", "json: syntax error at byte 8: invalid character in a string"},
      {"\\u escape cut by the end", R"({"ask":"\u12)", "json: syntax error at byte 8: invalid \\u escape"},
      {"trailing comma in an array", R"({"x":[1,]})", "json: syntax error at byte 8: invalid value"},
      {"missing colon", R"({"ask" "a"})", "json: syntax error at byte 7: expected ':' after a member name"},
      {"bad literal", R"({"flag":tru})", "json: syntax error at byte 11: invalid value"},
      {"missing exponent digits", R"({"x":1e+})", "json: syntax error at byte 8: missing digits in an exponent"},
      {"array not closed", R"({"x":[1 2]})", "json: syntax error at byte 8: expected ',' or ']'"},
      // The whole input is checked before a field's error is given: a syntax error after a
      // member of the wrong type is the one reported.
      {"syntax error after a wrong type", R"({"ask":1,})",
       "json: syntax error at byte 9: expected a member name"},
      {"end of input after a wrong type", R"({"ask":1)", "json: unexpected end of input"},
      {"data after a wrong type", R"({"ask":1} x)", "json: syntax error at byte 10: data after the value"},
      {"21-digit integer", R"({"u32":100000000000000000000})",
       "json: u32: number out of range for uint32"},
      {"top-level array", "[]", "json: want an object, got an array"},
      {"top-level string", R"("a")", "json: want an object, got a string"},
      {"number for text", R"({"ask":1})", "json: ask: want a string, got a number"},
      {"string for flag", R"({"flag":"true"})", "json: flag: want a boolean, got a string"},
      {"string for integer", R"({"i64":"1"})", "json: i64: want an integer, got a string"},
      {"fraction", R"({"i64":1.0})", "json: i64: number is not an integer"},
      {"exponent", R"({"i64":1e2})", "json: i64: number is not an integer"},
      {"huge number for an integer", R"({"i64":1e999})", "json: i64: number is not an integer"},
      {"int64 overflow", R"({"i64":9223372036854775808})",
       "json: i64: number out of range for int64"},
      {"int64 underflow", R"({"i64":-9223372036854775809})",
       "json: i64: number out of range for int64"},
      {"uint32 overflow", R"({"u32":4294967296})", "json: u32: number out of range for uint32"},
      {"negative uint32", R"({"u32":-1})", "json: u32: number out of range for uint32"},
      {"minus zero uint32", R"({"u32":-0})", "json: u32: number out of range for uint32"},
      {"uint8 overflow", R"({"u8":256})", "json: u8: number out of range for uint8"},
      {"object for integer", R"({"u8":{}})", "json: u8: want an integer, got an object"},
      {"bad date-time", R"({"when_at":"2024-02-30T00:00:00Z"})",
       "json: when_at: invalid RFC 3339 date-time"},
      {"number for date-time", R"({"when_at":0})",
       "json: when_at: want an RFC 3339 date-time string, got a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_sample(c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(JsonReader, TokenizerSeesLengthsNotTerminators) {
  // The input is a view: nothing past its end is read.
  const std::string buffer = R"({"ask":"a"}garbage)";
  // The 11-byte view ends right after the closing brace. Reading on into "garbage" would instead
  // give a data-after-the-value error.
  auto got = read_sample(std::string_view(buffer).substr(0, 11));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text, "a");
}

}  // namespace
}  // namespace otk::json
