#include "support/json_util.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace zw::json {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

TEST(JsonParse, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"object", R"({"a":1,"b":[true,null,"x"]})", true},
      {"scalar", "5", true},
      {"depth at limit", nested(kMaxDepth), true},
      {"depth over limit", nested(kMaxDepth + 1), false},
      {"objects at limit", nested_objects(kMaxDepth), true},
      {"objects over limit", nested_objects(kMaxDepth + 1), false},
      {"mixed depth over limit", "{\"a\":" + nested(kMaxDepth) + "}", false},
      {"truncated", R"({"a":)", false},
      {"trailing text", "1 2", false},
      {"trailing comma", "[1,]", false},
      {"empty", "", false},
      {"bom", "\xEF\xBB\xBF{}", false},
      {"number overflow", "1e400", false},
      {"invalid utf-8 in string", "\"\xFF\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
  }
}

TEST(JsonParse, ErrorsSayWhereAndWhy) {
  auto r = parse("{\n  \"a\": x}");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("at line 2, column 8"), std::string::npos) << r.error().text();
  EXPECT_FALSE(r.error().text().starts_with("[json.exception"));

  auto deep = parse(nested(100000));  // bounded work: stops at the limit, no stack growth
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "JSON nesting is deeper than 256 levels");
}

// Only white space may follow the document: a NUL byte there, and whatever comes after it, makes
// the text not JSON (the library alone would stop reading at the NUL).
TEST(JsonParse, OnlyWhiteSpaceFollowsTheDocument) {
  const std::pair<std::string, bool> cases[] = {
      {std::string("{\"a\":1}\0{\"evil\":2}", 18), false},
      {std::string("{\"a\":1}\0", 8), false},
      {std::string("[1] \n\0", 6), false},
      {std::string("5\0", 2), false},
      {std::string("\"x\"\0", 4), false},
      {"{\"a\":1} \n\t\r", true},
  };
  for (const auto& [text, ok] : cases) {
    auto r = parse(text);
    EXPECT_EQ(r.has_value(), ok) << compact(Json(text)) << (r ? compact(*r) : r.error().text());
  }
  auto r = parse(std::string("{\"a\":1}\n  \0", 11));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "parse error at line 2, column 3: only white space may follow the JSON document");
}

// A malformed file may hold a secret: the refusal gives the place and the reason, never the
// text the reader had taken in (the secret's letters here are "Qz7").
TEST(JsonParse, ErrorsNeverShowTheTextRead) {
  struct Case {
    const char* name;
    std::string text;
    const char* place;
    const char* reason;
  };
  const Case cases[] = {
      {"cut off inside a text", R"({"clientId": "abc", "client_secret": "ghp_Qz7abcdefghijklmnopqrstuvwxyz0123456)",
       "line 1, column 79", "missing closing quote"},
      {"tab inside a text", "{\"token\": \"Qz7Qz7\tQz7\"}", "line 1, column 18", "control character U+0009"},
      {"bare word", "{\n \"a\": Qz7Qz7}", "line 2, column 7", "invalid literal"},
      {"bad escape", R"({"a": "Qz7\q"})", "line 1, column 12", "forbidden character after backslash"},
      {"bad unicode escape", R"({"a": "\uQz7Q"})", "line 1, column 10", "must be followed by 4 hex digits"},
      {"ill-formed UTF-8", "[\"Qz7\xff\"]", "line 1, column 6", "ill-formed UTF-8 byte"},
      {"inside an object", R"({"a":1 Qz7})", "line 1, column 8", "invalid literal; expected '}'"},
      {"after the value", "{} Qz7", "line 1, column 4", "invalid literal; expected end of input"},
      {"number too large", "[17e99999Qz7]", "line 1, column 9", "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value());
    const std::string& m = r.error().text();
    EXPECT_EQ(m.find("Qz7"), std::string::npos) << m;
    EXPECT_EQ(m.find("last read"), std::string::npos) << m;
    EXPECT_NE(m.find(c.place), std::string::npos) << m;
    EXPECT_NE(m.find(c.reason), std::string::npos) << m;
  }
}

TEST(JsonParse, KeepsOrderAndLastDuplicate) {
  auto r = parse(R"({"z":1,"a":{"k":[1,{"q":2}]},"z":3})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(compact(*r), R"({"z":3,"a":{"k":[1,{"q":2}]}})");
  EXPECT_TRUE((*r)["z"].is_number_unsigned());
  auto f = parse("[-1, 2.0, 1e2]");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)[0].is_number_integer());
  EXPECT_TRUE((*f)[1].is_number_float());
  EXPECT_TRUE((*f)[2].is_number_float());
}

// Objects are gathered and built when they close: the member order, the last of repeated keys at
// the first one's place, and containers as values must come out as the text says, for small
// objects and for ones with many members.
TEST(JsonParse, BuildsObjectsAsWritten) {
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += fmt::format("\"k{}\":{},", i, i);
  many += R"("k3":"again","k39":[1],"k0":{"x":1},"k40":true})";
  std::string many_out = "{";
  for (int i = 0; i < 40; ++i) {
    if (i == 0) many_out += R"("k0":{"x":1},)";
    else if (i == 3) many_out += R"("k3":"again",)";
    else if (i == 39) many_out += R"("k39":[1],)";
    else many_out += fmt::format("\"k{}\":{},", i, i);
  }
  many_out += R"("k40":true})";
  struct Case {
    const char* name;
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {"empty containers", R"({"a":{},"b":[],"c":[{}, []]})", R"({"a":{},"b":[],"c":[{},[]]})"},
      {"nested repeat", R"({"a":{"b":1,"b":{"c":[2]}},"a2":[{"q":1,"q":2}]})", R"({"a":{"b":{"c":[2]}},"a2":[{"q":2}]})"},
      {"container replaced by scalar", R"({"a":[1,2,3],"b":0,"a":null})", R"({"a":null,"b":0})"},
      {"brackets and quotes inside strings", R"({"s":"}]\"{[","t":["]","}"]})", R"({"s":"}]\"{[","t":["]","}"]})"},
      {"siblings after a large member", R"({"big":[[1,[2]],{"x":{"y":[3]}}],"next":"n","last":{"z":1}})",
       R"({"big":[[1,[2]],{"x":{"y":[3]}}],"next":"n","last":{"z":1}})"},
      {"many members with repeats", many, many_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(compact(*r), c.compact);
  }
  // Lookups work on a built object (its keys and values stay where the map expects them).
  auto r = parse(many).value();
  EXPECT_EQ(r["k3"], "again");
  EXPECT_EQ(r["k20"], 20);
  EXPECT_EQ(r.size(), 41u);
}

// Same type at every level, same member order, same values.
bool same_tree(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same_tree(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Well-formed text is read by a quick path, anything else by nlohmann's reader: the two must
// agree on what is taken and on the value, at the edges of each form.
TEST(JsonParse, TakesWhatTheLibraryTakes) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"arrays at limit", nested(kMaxDepth), true},
      {"arrays over limit", nested(kMaxDepth + 1), false},
      {"objects over limit inside an array", "[" + nested_objects(kMaxDepth) + "]", false},
      {"brackets inside strings", R"(["[[[{{{", "]]}}", {"k]": "{"}])", true},
      {"escaped quotes", R"({"a\"b": "c\"]}\\", "d": "\\\""})", true},
      {"every short escape", R"("\" \\ \/ \b \f \n \r \t")", true},
      {"unicode escapes", R"(["\u0041\u00e9\u20AC", "\ud83d\ude00", "\u0000"])", true},
      {"lone high surrogate", R"("\ud83d")", false},
      {"high surrogate then text", R"("\ud83dx")", false},
      {"lone low surrogate", R"("\ude00")", false},
      {"short unicode escape", R"("\u12")", false},
      {"bad escape", R"("\x")", false},
      {"raw control character", "\"a\tb\"", false},
      {"raw DEL", "\"\x7f\"", true},
      {"utf-8 of every length", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF\"", true},
      {"overlong two bytes", "\"\xC0\x80\"", false},
      {"overlong three bytes", "\"\xE0\x80\x80\"", false},
      {"encoded surrogate", "\"\xED\xA0\x80\"", false},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", false},
      {"cut sequence", "\"\xE2\x82\"", false},
      {"cut at the end", "\"\xE2", false},
      {"integers", "[0, -0, 7, -7, 9223372036854775807, -9223372036854775808, 18446744073709551615]", true},
      {"integers beyond 64 bits become doubles", "[18446744073709551616, -9223372036854775809]", true},
      {"doubles", "[0.5, -1.25e3, 1E+2, 2e-2, 0e0, -0.0, 1e-400, 4.9e-324]", true},
      {"double overflow", "1e400", false},
      {"leading zero", "01", false},
      {"bare minus", "-", false},
      {"no fraction digits", "1.", false},
      {"no exponent digits", "1e", false},
      {"leading point", ".5", false},
      {"plus sign", "+1", false},
      {"literals", "[true, false, null]", true},
      {"cut literal", "tru", false},
      {"longer literal", "nulll", false},
      {"whitespace everywhere", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] } \n", true},
      {"other whitespace", "\v1", false},
      {"missing colon", R"({"a" 1})", false},
      {"missing comma", "[1 2]", false},
      {"comma before close", R"({"a":1,})", false},
      {"unquoted key", "{a:1}", false},
      {"unclosed object", R"({"a":1)", false},
      {"unclosed string", R"(["a)", false},
      {"NUL outside strings", std::string("[1,\0 2]", 7), false},
      {"comment", "[1] // no", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? compact(*r) : r.error().text());
    Json reference = Json::parse(c.text, nullptr, false);
    if (c.ok) {
      EXPECT_TRUE(same_tree(*r, reference)) << compact(*r) << " vs " << compact(reference);
    } else if (!reference.is_discarded()) {
      EXPECT_NE(r.error().text().find("nesting"), std::string::npos) << r.error().text();
    }
  }
  // Refusals keep the library's wording, with the place of the fault.
  auto r = parse(R"({"a": "\ud83d"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("parse error at line 1, column 14: syntax error while parsing value"))
      << r.error().text();
}

TEST(Json, Bom) {
  EXPECT_TRUE(has_bom("\xEF\xBB\xBF"));
  EXPECT_TRUE(has_bom("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(has_bom("\xEF\xBB"));
  EXPECT_FALSE(has_bom("{}"));
  EXPECT_FALSE(has_bom(""));
}

TEST(Json, StrictEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"5", "5.0", false},
      {"5.0", "5.0", true},
      {"5", "5", true},
      {"-5", "-5", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},  // key order does not matter
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"([1,2])", R"([2,1])", false},
      {R"([[5]])", R"([[5.0]])", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"null", "false", false},
      {R"("5")", "5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse(c.a).value();
    auto b = parse(c.b).value();
    EXPECT_EQ(strict_equal(a, b), c.equal);
    EXPECT_EQ(strict_equal(b, a), c.equal);
  }
  // Signed and unsigned integers of the same value are the same number.
  EXPECT_TRUE(strict_equal(Json(5), Json(5u)));
  EXPECT_FALSE(strict_equal(Json(-1), Json(static_cast<std::uint64_t>(-1))));
}

TEST(Json, WritersNeverThrow) {
  Json v = Json::object();
  v["name"] = "ok";
  v["list"] = Json::array({1, 2.5, nullptr});
  v["empty"] = Json::object();
  EXPECT_EQ(pretty(v),
            "{\n  \"name\": \"ok\",\n  \"list\": [\n    1,\n    2.5,\n    null\n  ],\n  \"empty\": {}\n}");
  EXPECT_EQ(compact(v), R"({"name":"ok","list":[1,2.5,null],"empty":{}})");

  Json bad = Json::object();
  bad["k\xFF"] = "a\xC3";
  EXPECT_EQ(compact(bad), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
  EXPECT_NO_THROW((void)pretty(bad));
}

TEST(Json, SwapRemoveMovesLastIntoPlace) {
  struct Case {
    const char* key;
    const char* after;
    bool removed;
  };
  const Case cases[] = {
      {"a", R"({"d":4,"b":2,"c":3})", true},
      {"b", R"({"a":1,"d":4,"c":3})", true},
      {"d", R"({"a":1,"b":2,"c":3})", true},  // the last one simply goes
      {"x", R"({"a":1,"b":2,"c":3,"d":4})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Json v = parse(R"({"a":1,"b":2,"c":3,"d":{"deep":[4]}})").value();
    v["d"] = 4;
    EXPECT_EQ(swap_remove(v, c.key), c.removed);
    EXPECT_EQ(compact(v), c.after);
    // Lookups still work on the rebuilt member.
    if (c.removed && std::string_view(c.key) != "d") {
      EXPECT_EQ(v.at("d"), 4);
    }
  }
  Json one = Json::object({{"only", 1}});
  EXPECT_TRUE(swap_remove(one, "only"));
  EXPECT_TRUE(one.empty());
  Json arr = Json::array({1});
  EXPECT_FALSE(swap_remove(arr, "0"));
}

TEST(Json, LenientNumberReads) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    std::optional<double> f64;
  };
  const Case cases[] = {
      {"5", 5, 5u, 5.0},
      {"-3", -3, std::nullopt, -3.0},
      {"5.0", 5, 5u, 5.0},
      {"5.5", std::nullopt, std::nullopt, 5.5},
      {"-0.5", std::nullopt, std::nullopt, -0.5},
      {R"("42")", 42, 42u, std::nullopt},
      {R"("-42")", -42, std::nullopt, std::nullopt},
      {R"("4x")", std::nullopt, std::nullopt, std::nullopt},
      {R"("")", std::nullopt, std::nullopt, std::nullopt},
      {R"(" 4")", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, 18446744073709551615u, 18446744073709551615.0},
      {"9223372036854775807", 9223372036854775807, 9223372036854775807u, 9223372036854775807.0},
      {"1e19", std::nullopt, 10000000000000000000u, 1e19},
      {"1e300", std::nullopt, std::nullopt, 1e300},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json v = parse(c.text).value();
    EXPECT_EQ(as_i64(v), c.i64);
    EXPECT_EQ(as_u64(v), c.u64);
    EXPECT_EQ(as_f64(v), c.f64);
  }
}

TEST(Json, FindAndStringField) {
  Json v = parse(R"({"s":"text","n":3,"z":null})").value();
  ASSERT_NE(find(v, "n"), nullptr);
  EXPECT_EQ(*find(v, "n"), 3);
  EXPECT_EQ(find(v, "missing"), nullptr);
  EXPECT_EQ(find(Json::array({1}), "n"), nullptr);
  EXPECT_EQ(string_field(v, "s"), "text");
  EXPECT_EQ(string_field(v, "n"), std::nullopt);
  EXPECT_EQ(string_field(v, "z"), std::nullopt);
  EXPECT_EQ(string_field(Json("s"), "s"), std::nullopt);
}

TEST(Json, TextMembersInPlaceOrWithAFallback) {
  const Json v = parse(R"({"s":"text","e":"","n":3,"b":true,"z":null,"o":{"s":"inner"}})").value();
  const Json list = Json::array({"s"});
  struct Row {
    const Json* object;
    const char* key;
    const char* want;  // nullptr: no text
  } rows[] = {
      {&v, "s", "text"}, {&v, "e", ""},  {&v, "n", nullptr},    {&v, "b", nullptr},     {&v, "z", nullptr},
      {&v, "o", nullptr}, {&v, "x", nullptr}, {&list, "s", nullptr}, {nullptr, "s", nullptr},
  };
  for (const Row& r : rows) {
    const std::string* got = string_ref(r.object, r.key);
    if (r.want == nullptr) {
      EXPECT_EQ(got, nullptr) << r.key;
      if (r.object != nullptr) {
        EXPECT_EQ(string_or(*r.object, r.key, "?"), "?") << r.key;
      }
    } else {
      ASSERT_NE(got, nullptr) << r.key;
      EXPECT_EQ(*got, r.want);
      EXPECT_EQ(string_or(*r.object, r.key, "?"), r.want) << r.key;
    }
  }
  // In place: the pointer names the member itself.
  EXPECT_EQ(string_ref(&v, "s"), &v["s"].get_ref<const std::string&>());
  EXPECT_EQ(string_or(v, "n"), "");
}

TEST(Json, TextAtAPointer) {
  const Json v = parse(R"({"a":{"b":"deep","n":1,"l":["x"]},"c~d":"esc"})").value();
  for (auto [pointer, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/a/b", "deep"}, {"/a/l/0", "x"}, {"/c~0d", "esc"}, {"/a/n", ""}, {"/a", ""}, {"/a/missing", ""},
           {"/a/l/1", ""}, {"a/b", ""}, {"", ""}})
    EXPECT_EQ(string_at_pointer(v, pointer), want) << pointer;
}

TEST(Json, TrueOnlyForTheBooleanTrue) {
  const Json v = parse(R"({"t":true,"f":false,"one":1,"text":"true","z":null})").value();
  for (auto [key, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"t", true}, {"f", false}, {"one", false}, {"text", false}, {"z", false}, {"missing", false}})
    EXPECT_EQ(is_true(find(v, key)), want) << key;
  EXPECT_FALSE(is_true(nullptr));
}

TEST(Json, StringElementsKeepOrderAndSkipTheRest) {
  const Json mixed = parse(R"(["b", 1, "a", null, "", {"s":"x"}, ["y"], "b"])").value();
  EXPECT_EQ(string_elements(&mixed), (std::vector<std::string>{"b", "a", "", "b"}));
  for (const Json& not_array : {Json("a"), Json::object({{"a", "b"}}), Json(nullptr), Json::array()})
    EXPECT_TRUE(string_elements(&not_array).empty()) << not_array.dump();
  EXPECT_TRUE(string_elements(nullptr).empty());
}

TEST(Json, ElementAndPointerNeverThrow) {
  Json v = parse(R"({"a":[10,{"b/c":1,"d~e":2,"":3}],"n":null})").value();
  const Json& cv = v;
  ASSERT_NE(element(cv.at("a"), 1), nullptr);
  EXPECT_EQ(*element(cv.at("a"), 0), 10);
  EXPECT_EQ(element(cv.at("a"), 2), nullptr);
  EXPECT_EQ(element(cv.at("a"), UINT64_MAX), nullptr);
  EXPECT_EQ(element(cv.at("n"), 0), nullptr);

  struct Case {
    const char* pointer;
    const char* found;  // compact text, nullptr when nothing
  };
  const Case cases[] = {
      {"", R"({"a":[10,{"b/c":1,"d~e":2,"":3}],"n":null})"},
      {"/a/0", "10"},
      {"/a/1/b~1c", "1"},
      {"/a/1/d~0e", "2"},
      {"/a/1/", "3"},
      {"/n", "null"},
      {"/a/01", nullptr},   // leading zero
      {"/a/-", nullptr},    // the past-the-end token names nothing here
      {"/a/2", nullptr},
      {"/a/18446744073709551616", nullptr},
      {"/a/1/d~2e", nullptr},  // bad escape
      {"/a/1/d~", nullptr},
      {"a", nullptr},          // no leading slash
      {"/n/x", nullptr},
      {"/a/0/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    const Json* got = at_pointer(cv, c.pointer);
    if (c.found == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(compact(*got), c.found);
    }
  }
  // The mutable forms hand out the value itself.
  *at_pointer(v, "/a/0") = 11;
  *element(v["a"], 1) = "x";
  EXPECT_EQ(compact(v["a"]), R"([11,"x"])");
}

}  // namespace
}  // namespace zw::json
