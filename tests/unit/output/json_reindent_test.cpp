// A reply written from its text prints the very bytes that its parsed value prints; a repeated
// key, bytes that are not UTF-8 and numbers beyond what the value holds are written from the text
// too, each in its one form; only what is not one JSON document goes through the value.
#include "output/json_reindent.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/process_settings.h"

namespace zw::output {
namespace {

std::string reindented(std::string_view text, int level) {
  auto checked = check_reindentable(text);
  EXPECT_TRUE(checked) << text;
  if (!checked) return "<refused>";
  std::string out;
  write_reindented(text, *checked, level, [&](std::string_view piece) { out += piece; });
  return out;
}

// What the tree path prints for the value, nested `level` levels deep.
std::string through_the_value(std::string_view text, int level) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  if (!value) return "<not json>";
  std::string pretty = json::pretty(*value);
  std::string out;
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += std::string(static_cast<std::size_t>(level) * 2, ' ');
  }
  return out;
}

void expect_same_as_the_value(std::string_view text) {
  ASSERT_TRUE(check_reindentable(text)) << text;
  for (int level : {0, 1, 3}) EXPECT_EQ(reindented(text, level), through_the_value(text, level)) << text;
}

TEST(Reindent, PrintsWhatTheParsedValuePrints) {
  const char* texts[] = {
      R"({"a":1,"b":[1,2,{"c":null}],"d":{},"e":[],"f":"x"})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n\t ",
      R"([])",
      R"({})",
      R"("just text")",
      R"(true)",
      R"(false)",
      R"(-12)",
      R"([[[[[]]]],{"x":{"y":{"z":[{}]}}}])",
      // Integers as written, "-0" as the 0 it reads as; the 64-bit edges.
      R"([0,-0,7,-7,9223372036854775807,-9223372036854775808,18446744073709551615,123456789012345678])",
      // Floats as the JSON layer writes the double each reads as.
      R"([1.0,1.5,-0.0,0.1,1e5,1E5,1e-7,2.5e+10,1e21,1e22,123456789012345678901234567890.0,3.14159265358979323846,1e308,-1.5E-300,0.000001,100.0e-2])",
      // Escapes: the short ones stand, "\/" and \u escapes are resolved, controls written as \u00xx.
      R"(["q\"b\\s\/f\bF\fn\nr\rt\t","\u00e9\u00E9","\u0000\u0001\u001f\u001F\u007f","\u0008\u0009\u000a\u000c\u000d\u0022\u005c\u002f","\ud83d\ude00\uD83D\uDE00","\u2028\uffff"])",
      // Raw UTF-8 of every length, DEL and a C1 control as they are.
      "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F \xC2\x85\"]",
      // Keys are written like strings; keys that differ only after escapes are resolved differ.
      R"({"k\"ey":1,"\u00e9":2,"e\u0301":3,"\/":4})",
      // Long plain runs across the eight-byte steps, with a quote at every offset.
      R"(["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","a\"aaaaaaa","aa\"aaaaaaaa","aaaaaaa\"","aaaaaaaa\"","aaaaaaaaa\""])",
  };
  for (const char* t : texts) expect_same_as_the_value(t);

  // An object with more keys than a scan covers, all different.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  wide += "}";
  expect_same_as_the_value(wide);

  // Nesting up to the limit less one level.
  std::string deep = std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']');
  expect_same_as_the_value(deep);
}

TEST(Reindent, LeavesToTheParsedValueWhatTheTextCannotShow) {
  const std::string texts[] = {
      "",
      "   ",
      "null",
      " null ",
      std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'),
      "\xEF\xBB\xBF{}",                    // a byte order mark
      R"({"a":1} x)",
      std::string("{\"a\":1}\0{\"b\":2}", 15),
      R"({"a":1}{"b":2})",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      "[\"tab\there\"]",                   // a raw control character
      R"(["\x"])",
      R"([01])",
      R"([1.])",
      R"([.5])",
      R"([+1])",
      R"([1,])",
      R"({"a":1,})",
      R"({"a"})",
      R"([tru])",
      R"(NaN)",
      "[\"unterminated",
  };
  for (const std::string& t : texts) EXPECT_FALSE(check_reindentable(t)) << t;
}

// Random values written compactly, with ASCII escapes, and with white space, all print as the value does.
TEST(Reindent, AgreesWithTheValueOverRandomDocuments) {
  std::mt19937 gen(20261227);
  auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
  const std::vector<std::string> words = {"", "a", "key", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "q\"b", "back\\slash",
                                          "line\nfeed", std::string("nul\0x", 5), "\x01\x1f\x7f", "/", "\xE2\x80\xA8"};
  std::function<Json(int)> make = [&](int depth) -> Json {
    switch (depth > 5 ? pick(6) : pick(8)) {
      case 0: return Json(nullptr);
      case 1: return Json(pick(2) == 0);
      case 2: return Json(static_cast<std::int64_t>(gen()) - static_cast<std::int64_t>(gen()) * 4096);
      case 3: return Json(static_cast<std::uint64_t>(gen()) << pick(32));
      case 4: return Json(std::ldexp(static_cast<double>(gen()) - 2147483648.0, pick(200) - 100));
      case 5: return Json(words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))]);
      case 6: {
        Json a = Json::array();
        for (int i = pick(5); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = pick(6); i > 0; --i)
          o[words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))] + std::to_string(pick(3))] =
              make(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    const Json value = make(0);
    if (value.is_null()) continue;
    for (const std::string& text : {value.dump(), value.dump(-1, ' ', true), value.dump(1, '\t')})
      expect_same_as_the_value(text);
  }
}

// A long listing is written in pieces on worker threads: the same bytes as one writer gives,
// with repeats and bad bytes inside the pieces settled as anywhere else, and a long array inside
// a piece written by that piece's writer.
TEST(Reindent, WritesALongListingInPiecesAsOneWriterWould) {
  auto records = [](int n, bool dirty) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) {
      if (i) t += ",";
      t += R"({"id":"part-)" + std::to_string(i) + R"(","name":"R\u00e9sistance \"carbon\"","value":)" +
           std::to_string(i * 37) + R"(,"price":)" + std::to_string(i % 100) + ".0" + std::to_string(i % 7 + 1) +
           R"(,"tags":["smd",[],{}],"stock":{"ratio":1.5e-)" + std::to_string(i % 20 + 1) + "}";
      if (i % 997 == 5) t += dirty ? ",\"k\":1,\"s\":\"caf\xE9\",\"k\":[2]" : ",\"k\":[2],\"s\":\"caf\\ufffd\"";
      t += "}";
    }
    return t + "]";
  };
  const std::string inner = records(45000, true), inner_clean = records(45000, false);
  ASSERT_GT(inner.size(), std::size_t{5} << 20);
  const std::pair<std::string, std::string> docs[] = {
      {inner, inner_clean},
      {"{\"total\":2,\"items\":" + inner + ",\"more\":[1,2]}", "{\"total\":2,\"items\":" + inner_clean + ",\"more\":[1,2]}"},
      {"[" + inner + ",7," + inner + "]", "[" + inner_clean + ",7," + inner_clean + "]"},
  };
  for (const auto& [text, clean] : docs)
    for (int level : {0, 1}) EXPECT_TRUE(reindented(text, level) == through_the_value(clean, level)) << level;
}

// What the check of a text made as it arrives gives, the text coming in two parts, the reader
// made to wait at the end of the first: whether it followed to the end, and what it found (the
// written form, or "<refused>").
std::pair<bool, std::string> checked_as_it_comes(std::string_view text, std::size_t split, std::size_t room) {
  GrowingText growing;
  FollowedCheck followed;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    followed = check_reindentable_as_it_comes(growing);
    done = true;
  });
  growing.reserve(room);
  growing.append(text.substr(0, split));
  while (!done && !growing.reader_waiting()) std::this_thread::yield();
  growing.append(text.substr(split));
  growing.finish();
  reader.join();
  const std::string whole = growing.take();
  if (!followed.checked) return {followed.followed, "<refused>"};
  std::string out;
  write_reindented(whole, *followed.checked, 0, [&](std::string_view piece) { out += piece; });
  return {followed.followed, out + followed.checked->facts.dump()};
}

// Checked as it arrives, a text stopped at any byte (inside a multi-byte character, an escape, a
// surrogate pair, a literal, a number, between two tokens) is found as the whole text is.
TEST(Reindent, ChecksATextAsItArrivesAsItWouldTheWholeText) {
  const std::string texts[] = {
      R"({"a":"R\u00e9s \"c\" \ud83d\ude00\n\/","b":[true,false,null,-0.5e+3,12],"hint":"h","a":{}})",
      "{\"s\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\",\"bad\":\"x\xE9y\xF0\x9F\x98z\xED\xA0\x80\"}",
      "  [1, 2.25 ,\"x\", {\"k\" : [ ]}]  \n",
      "123456789012345678901234567890",
      // Refused: cut short, a bad escape, a lone low surrogate, a bad literal, trailing text.
      R"({"a":[1,2)",
      R"(["\x"])",
      R"(["\udc00"])",
      R"([tru])",
      R"({"a":1} x)",
      R"(null)",
  };
  for (const std::string& text : texts) {
    auto checked = check_reindentable(text);
    std::string want = "<refused>";
    if (checked) {
      want.clear();
      write_reindented(text, *checked, 0, [&](std::string_view piece) { want += piece; });
      want += checked->facts.dump();
    }
    for (std::size_t split = 0; split <= text.size(); ++split) {
      const auto [followed, got] = checked_as_it_comes(text, split, text.size());
      EXPECT_TRUE(followed) << text << " @" << split;
      EXPECT_EQ(got, want) << text << " @" << split;
    }
  }
}

// A text that outgrows the room set aside for it moves: the check lets go and says so, and the
// text is whole all the same.
TEST(Reindent, LetsGoOfATextThatOutgrowsItsRoom) {
  const std::string text = R"({"items":[)" + std::string(200, ' ') + R"(1,2,3]})";
  for (std::size_t room : {std::size_t{0}, std::size_t{40}}) {
    const auto [followed, got] = checked_as_it_comes(text, 30, room);
    EXPECT_FALSE(followed) << room;
  }
  GrowingText growing;
  growing.reserve(10);
  growing.append(text.substr(0, 8));
  growing.append(text.substr(8));
  growing.finish();
  EXPECT_EQ(growing.take(), text);
}

TEST(Reindent, GivesTheMembersHintsAreReadFrom) {
  auto facts = check_reindentable(
      R"({"items":[1],"code":"PAGE_CREATED","data":{"ref":"a/b"},"hint":"made","hints":[{"code":"X"}],"n":2})");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->facts.dump(), R"({"hint":"made","code":"PAGE_CREATED","hints":[{"code":"X"}],"data":{"ref":"a/b"}})");
  // "data" is read only when "code" is a text; members of inner objects are not the reply's.
  auto no_code = check_reindentable(R"({"code":5,"data":[1,2],"x":{"hint":"inner"}})");
  ASSERT_TRUE(no_code);
  EXPECT_EQ(no_code->facts.dump(), R"({"code":5})");
  auto list = check_reindentable(R"([{"hint":"inner"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->facts.dump(), "{}");
}

// ---- the printer

class ReplyText : public ::testing::Test {
 protected:
  void SetUp() override { (void)settings::take_pending_hints(); }
  void TearDown() override { (void)settings::take_pending_hints(); }
};

struct Printed {
  std::string out, err;
  int parsed = 0;  // times the value was asked for
};

Printed print_text(const std::string& text, bool json, bool terminal = false) {
  MemorySink out(terminal), err(terminal);
  Printer printer(out, err, json);
  Printed p;
  printer.ok_reply_text(text, [&](std::string_view t) {
    ++p.parsed;
    return json::parse(t).value_or(Json{{"raw", std::string(t)}});
  });
  p.out = out.text;
  p.err = err.text;
  return p;
}

Printed print_value(const std::string& text, bool json, bool terminal = false) {
  MemorySink out(terminal), err(terminal);
  Printer printer(out, err, json);
  printer.ok(json::parse(text).value_or(Json{{"raw", text}}), {});
  return Printed{out.text, err.text};
}

TEST_F(ReplyText, PrintsTheBytesThatTheValuePrints) {
  const std::string texts[] = {
      R"({"id":"x","n":[1,2.50,{"deep":"caf\u00e9"}]})",
      R"({"ok":true,"hint":"stored twice","hints":[{"level":"warn","code":"SLOW","message":"m","action":"a"}]})",
      R"({"code":"UNKNOWN_CODE","hint":"from the server","data":{"a":1}})",
      R"([1,2,3])",
      R"("text")",
      R"({})",
  };
  for (const std::string& t : texts) {
    for (bool json : {true, false}) {
      settings::push_pending_hint(hints::make_info_hint("PENDING", "set aside"));
      Printed got = print_text(t, json);
      settings::push_pending_hint(hints::make_info_hint("PENDING", "set aside"));
      Printed want = print_value(t, json);
      EXPECT_EQ(got.out, want.out) << t << (json ? " json" : " human");
      EXPECT_EQ(got.err, want.err) << t << (json ? " json" : " human");
      EXPECT_EQ(got.parsed, 0) << t;
    }
  }
}

TEST_F(ReplyText, GoesThroughTheValueOnlyForWhatIsNotOneDocument) {
  // Text that is not JSON, and the bare null.
  for (const std::string& t : {std::string("not json"), std::string("null")}) {
    for (bool json : {true, false}) {
      Printed got = print_text(t, json);
      Printed want = print_value(t, json);
      EXPECT_EQ(got.out, want.out) << t;
      EXPECT_EQ(got.err, want.err) << t;
      EXPECT_EQ(got.parsed, 1) << t;
    }
  }
  // People at a terminal get the text without control characters, as the value prints it.
  const std::string bell = "{\"a\":\"ring\\u0007 \xC2\x85\"}";
  Printed got = print_text(bell, false, true);
  EXPECT_EQ(got.parsed, 0);
  EXPECT_EQ(got.out, print_value(bell, false, true).out);
  EXPECT_EQ(got.out.find("\xC2\x85"), std::string::npos);
}

// What the value cannot hold still takes the road from the text, in its one printed form.
TEST_F(ReplyText, WritesRepeatsBadBytesAndHugeNumbersFromTheText) {
  struct Case {
    std::string reply;
    std::string printed;  // human mode, before the final line feed
  };
  const Case cases[] = {
      // The reply that showed it: each of the three at once.
      {"{\"a\":1,\"a\":2,\"n\":123456789012345678901234567890,\"s\":\"caf\xE9\"}",
       "{\n  \"a\": 2,\n  \"n\": 123456789012345678901234567890,\n  \"s\": \"caf\xEF\xBF\xBD\"\n}"},
      // A repeated key at any depth: the last value, at the first key's place, its own repeats settled.
      {R"({"x":{"b":1,"c":[1],"\u0062":{"k":1,"k":[true]}},"y":0})",
       "{\n  \"x\": {\n    \"b\": {\n      \"k\": [\n        true\n      ]\n    },\n    \"c\": [\n      1\n    ]\n  },\n"
       "  \"y\": 0\n}"},
      {R"([{"a":"1","b":2,"a":"3","a":{}}])", "[\n  {\n    \"a\": {},\n    \"b\": 2\n  }\n]"},
      // More keys than a scan covers, one of them repeated at the end.
      {[] {
         std::string t = "{";
         for (int i = 0; i < 30; ++i) t += "\"k" + std::to_string(i) + "\":1,";
         return t + "\"k21\":2}";
       }(),
       [] {
         std::string t = "{";
         for (int i = 0; i < 30; ++i) t += std::string(i ? "," : "") + "\n  \"k" + std::to_string(i) + "\": " + (i == 21 ? "2" : "1");
         return t + "\n}";
       }()},
      // Bytes that are not UTF-8: one U+FFFD per maximal ill-formed subpart, in keys too (where
      // two such keys are then the same key).
      {"[\"\xC3\", \"\xC0\xAF\", \"\xED\xA0\x80\", \"\xF0\x9F\x98\", \"a\xE2\x82z\", \"\xF4\x90\x80\x80\"]",
       "[\n  \"\xEF\xBF\xBD\",\n  \"\xEF\xBF\xBD\xEF\xBF\xBD\",\n  \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\n"
       "  \"\xEF\xBF\xBD\",\n  \"a\xEF\xBF\xBDz\",\n  \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n]"},
      {"{\"\xE9\":1,\"\xE8\":2}", "{\n  \"\xEF\xBF\xBD\": 2\n}"},
      // Numbers beyond a 64-bit integer or a double's range as they came; those that fit as ever.
      {R"([1e400,-1E+400,18446744073709551616,-9223372036854775809,1e-400,-0.5e-999,1.5e3,-0,18446744073709551615])",
       "[\n  1e400,\n  -1E+400,\n  18446744073709551616,\n  -9223372036854775809,\n  0.0,\n  -0.0,\n  1500.0,\n"
       "  0,\n  18446744073709551615\n]"},
  };
  for (const Case& c : cases) {
    for (bool terminal : {false, true}) {
      Printed got = print_text(c.reply, false, terminal);
      EXPECT_EQ(got.parsed, 0) << c.reply;
      EXPECT_EQ(got.out, c.printed + "\n") << c.reply << (terminal ? " (terminal)" : "");
    }
    // JSON mode: the same value inside the envelope.
    Printed env = print_text(c.reply, true);
    EXPECT_EQ(env.parsed, 0) << c.reply;
    std::string nested;
    for (char ch : c.printed) {
      nested += ch;
      if (ch == '\n') nested += "  ";
    }
    EXPECT_EQ(env.out, "{\n  \"status\": \"ok\",\n  \"data\": " + nested + "\n}\n") << c.reply;
  }
  // Hints still come from a reply whose members the value cannot hold.
  Printed hinted = print_text("{\"hint\":\"h\xE9\",\"n\":1e400,\"hint\":\"last\"}", false);
  EXPECT_EQ(hinted.parsed, 0);
  EXPECT_NE(hinted.err.find("last"), std::string::npos) << hinted.err;
}

}  // namespace
}  // namespace zw::output
