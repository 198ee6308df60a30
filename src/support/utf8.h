#pragma once
// UTF-8 text: validation, lossy decoding, counting, cutting and padding by characters
// (Unicode scalar values), trimming by White_Space, and full case mapping.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zw::utf8 {

bool is_valid(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Number of scalar values (invalid input is counted as decode_lossy would show it).
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`.
std::string_view take_chars(std::string_view text, std::size_t n);

// Pads with spaces to `width` characters; text already that long is returned unchanged.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// Decodes the scalar value at `pos` and advances `pos`; nothing at an ill-formed sequence
// (then `pos` moves past the maximal ill-formed subpart).
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos);
void append_scalar(std::string& out, char32_t c);

bool is_white_space(char32_t c);   // Unicode White_Space (U+3000 yes, U+200B no)

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// The non-empty runs of `text` between White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace zw::utf8
