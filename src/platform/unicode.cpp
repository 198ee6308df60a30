/*
 * Classifies characters, maps case, normalizes text and converts host names, answering for ASCII
 * directly and asking ICU's table for the rest. When the table cannot be had, each function has
 * its own fallback: the alphabetic and alphanumeric tests say no beyond ASCII, the letter, mark or
 * format test says yes, case mapping changes ASCII letters only, and nfkc and host_to_ascii return
 * nothing. The functions that fill an ICU buffer of guessed size try at most twice, the second
 * time with the length ICU reported.
 */
#include "platform/unicode.h"

#include "platform/icu.h"

namespace zw::utf8 {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto icu = icu::table();
  if (!icu) return false;  // without ICU only ASCII letters are known
  return (*icu)->u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  auto icu = icu::table();
  if (!icu) return false;
  const std::int8_t type = (*icu)->u_charType(static_cast<UChar32>(c));
  // Numbers that are not alphabetic are caught here, such as U+00BD, the one-half sign, of type
  // "other number".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<std::string> nfkc(std::string_view text) {
  // ASCII text is already in NFKC, so a copy is the full answer.
  if (is_ascii(text)) return std::string(text);
  // ICU takes int32_t lengths. With at most 2^28 bytes, the first guess for the normalized text
  // below is at most 2^30 + 16 units, which still fits.
  if (!is_valid(text) || text.size() > (1u << 28)) return std::nullopt;
  auto icu = icu::table();
  if (!icu) return std::nullopt;
  const icu::Table& t = **icu;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* form = t.unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status) || form == nullptr) return std::nullopt;
  // UTF-8 to UTF-16 never takes more units than bytes.
  std::u16string wide(text.size(), u'\0');
  int32_t wide_len = 0;
  t.u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                  static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(wide_len));
  // Normalizing can lengthen text a lot: U+FDFA becomes 18 units. One of them fits the guess of 1
  // * 4 + 16 = 20; two need 36 where 24 are offered, so the second round runs with 37.
  std::u16string normal(wide.size() * 4 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when handed a failed status, so the overflow of the first round
    // has to be cleared.
    status = U_ZERO_ERROR;
    const int32_t n = t.unorm2_normalize(form, wide.data(), static_cast<int32_t>(wide.size()), normal.data(),
                                         static_cast<int32_t>(normal.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      normal.assign(static_cast<std::size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    normal.resize(static_cast<std::size_t>(n));
    break;
  }
  // Reached with a failure only if the second round overflowed too.
  if (U_FAILURE(status)) return std::nullopt;
  // A UTF-16 unit becomes at most 3 bytes of UTF-8, and a surrogate pair takes 4 for its two
  // units, so this cannot overflow; the extra byte leaves room for a terminator.
  std::string out(normal.size() * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  t.u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, normal.data(),
                static_cast<int32_t>(normal.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

bool is_letter_mark_or_format(char32_t c) {
  // ASCII has no marks or format characters, so letters are all that can match here.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto icu = icu::table();
  if (!icu) return true;
  switch ((*icu)->u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_FORMAT_CHAR:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  bool ascii = true;
  for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // An ASCII host, the empty one included, is only lower-cased; the IDNA rules are not applied to
  // it.
  if (ascii) {
    std::string out(host);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  if (!is_valid(host)) return std::nullopt;
  auto icu = icu::table();
  if (!icu) return std::nullopt;
  const icu::Table& t = **icu;
  std::string out(host.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = t.uidna_nameToASCII_UTF8(t.uts46, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // ICU reports a name that breaks the IDNA rules in info.errors while status stays a success,
    // so both are tested. An empty result counts as no name.
    if (U_FAILURE(status) || info.errors != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

namespace {

using CaseFn = decltype(&ucasemap_utf8ToLower);

std::string ascii_map(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string icu_map(std::string_view text, bool upper) {
  if (is_ascii(text)) return ascii_map(text, upper);
  auto icu = icu::table();
  // Without ICU the ASCII letters are still mapped; other characters stay as they are.
  if (!icu) return ascii_map(text, upper);
  const icu::Table& t = **icu;
  CaseFn fn = upper ? t.ucasemap_utf8ToUpper : t.ucasemap_utf8ToLower;
  // ICU passes ill-formed bytes through; map what decode_lossy shows instead.
  std::string src = decode_lossy(text);
  // ICU counts in 32-bit lengths.
  if (src.size() > 0x3FFFFFFF) return ascii_map(src, upper);
  // Half as much again leaves room for mappings that grow. At the limit above it comes to
  // 1,610,612,750 bytes, still within int32_t.
  std::string out(src.size() + src.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = fn(t.root_case_map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                     static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    // Callers get no error from case mapping: a failure in ICU falls back to the ASCII letters of
    // the repaired text.
    if (U_FAILURE(status)) return ascii_map(src, upper);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return ascii_map(src, upper);
}

}  // namespace

std::string to_lower(std::string_view text) { return icu_map(text, false); }
std::string to_upper(std::string_view text) { return icu_map(text, true); }

}  // namespace zw::utf8
