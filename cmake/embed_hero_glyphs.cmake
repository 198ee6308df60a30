# Writes a C++ source holding the hero label font table as a raw string literal: the program
# reads no file at run time. Called as: cmake -DIN=table.json -DOUT=source.cpp -P this file.
file(READ "${IN}" _text)
string(FIND "${_text}" ")zw_hero_glyphs\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's delimiter")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from hero_glyphs.json at build time; do not edit.\n"
  "#include <string_view>\n"
  "namespace zw::hero {\n"
  "extern const std::string_view kHeroGlyphsJson;\n"
  "const std::string_view kHeroGlyphsJson = R\"zw_hero_glyphs(${_text})zw_hero_glyphs\";\n"
  "}  // namespace zw::hero\n")
file(RENAME "${OUT}.tmp" "${OUT}")
