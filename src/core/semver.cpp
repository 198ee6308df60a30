/*
 * Reads version text into three numbers and an optional pre-release part, then orders versions,
 * works out the next one and tests whether one falls within a dependency range. The public
 * functions build on parse_semver, which is forgiving; bump_version also demands the strict
 * grammar of the version it starts from. Ordering goes in layers: the three numbers first, then
 * the pre-release parts identifier by identifier as text, so numbers beyond 64 bits still sort by
 * value there. Text that does not parse gives an empty optional, an undecided verdict, an Error
 * or, when ordering, a plain byte comparison.
 */
#include "core/semver.h"

#include <charconv>
#include <vector>

#include <fmt/core.h>

#include "support/utf8.h"

namespace zw {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// Reads a run of ASCII digits at `pos`; false when there is none or it overflows 64 bits.
bool read_number(std::string_view s, std::size_t& pos, std::uint64_t& out) {
  // On failure `pos` may already stand past the digits and `out` may hold part of the value, so
  // callers give up on false and do not retry from there.
  std::size_t start = pos;
  while (pos < s.size() && is_ascii_digit(s[pos])) ++pos;
  if (pos == start) return false;
  out = 0;
  for (std::size_t i = start; i < pos; ++i) {
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tested before multiplying, so nothing wraps: with `out` at 1844674407370955161 a last digit
    // 5 gives exactly UINT64_MAX and is kept, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

// True for empty text too, so an empty identifier, which the lenient parser lets through, is
// ordered as a numeric one.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Numeric identifiers compare by value however long: fewer significant digits is smaller, then digit by digit.
Ordering compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? Ordering::less : Ordering::greater;
  // At equal length, byte order and numeric order are the same.
  int c = a.compare(b);
  return c < 0 ? Ordering::less : c > 0 ? Ordering::greater : Ordering::equal;
}

// A run of decimal digits plus one, at any length ("999" gives "1000").
std::string increment_digits(std::string_view digits) {
  std::string out(digits);
  // Goes from the last digit leftwards, turning each 9 into 0 until a digit can take the carry:
  // "1299" becomes "1300". Running out of digits leaves the carry for a new 1 in front.
  for (std::size_t i = out.size(); i-- > 0;) {
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  return "1" + out;
}

// One dot-separated identifier of a pre-release or build part: not empty, and a numeric one of a
// pre-release has no leading zero.
bool valid_identifiers(std::string_view part, bool numeric_rule) {
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    // "01" is refused here, while "0" and "0a" pass, as does "007" in a build part, for which the
    // rule is off.
    if (numeric_rule && id.size() > 1 && id.front() == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Keeps empty pieces and returns at least one, so "a..b" gives three and back() on the result is
// valid. The views point into the text behind `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

Ordering cmp_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? Ordering::less : c > 0 ? Ordering::greater : Ordering::equal;
}

template <class T>
Ordering cmp_num(T a, T b) {
  return a < b ? Ordering::less : a > b ? Ordering::greater : Ordering::equal;
}

// The first pair that differs decides, and a numeric identifier sorts below a textual one. When
// one list runs out first, the longer is greater: beta < beta.0 < beta.2 < beta.11 < beta.x.
Ordering compare_pre(std::string_view a, std::string_view b) {
  auto xs = split_dots(a);
  auto ys = split_dots(b);
  for (std::size_t i = 0;; ++i) {
    if (i == xs.size() || i == ys.size()) return cmp_num(xs.size(), ys.size());
    bool xn = all_digits(xs[i]);
    bool yn = all_digits(ys[i]);
    Ordering o;
    if (xn && yn)
      o = compare_numeric(xs[i], ys[i]);
    else if (xn)
      o = Ordering::less;
    else if (yn)
      o = Ordering::greater;
    else
      o = cmp_bytes(xs[i], ys[i]);
    if (o != Ordering::equal) return o;
  }
}

Ordering compare_parsed(const SemVer& x, const SemVer& y) {
  if (auto o = cmp_num(x.major, y.major); o != Ordering::equal) return o;
  if (auto o = cmp_num(x.minor, y.minor); o != Ordering::equal) return o;
  if (auto o = cmp_num(x.patch, y.patch); o != Ordering::equal) return o;
  // With equal numbers, a pre-release comes before its release: 1.2.3-rc.1 is less than 1.2.3.
  // Both being absent is tested first, or two equal releases would compare as greater.
  if (!x.pre && !y.pre) return Ordering::equal;
  if (!x.pre) return Ordering::greater;
  if (!y.pre) return Ordering::less;
  return compare_pre(*x.pre, *y.pre);
}

std::string triple(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return fmt::format("{}.{}.{}", a, b, c); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view s = utf8::trim(text);
  SemVer v;
  std::size_t pos = 0;
  // The bound is checked before s[pos++] reads the dot and steps over it, so "1.2" fails at its
  // missing second dot.
  if (!read_number(s, pos, v.major) || pos >= s.size() || s[pos++] != '.') return std::nullopt;
  if (!read_number(s, pos, v.minor) || pos >= s.size() || s[pos++] != '.') return std::nullopt;
  if (!read_number(s, pos, v.patch)) return std::nullopt;
  if (pos < s.size() && s[pos] == '-') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
    v.pre = std::string(s.substr(start, pos - start));
  }
  // The build part is checked for its characters but not kept, so 1.2.3+a and 1.2.3+b compare as
  // equal.
  if (pos < s.size() && s[pos] == '+') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return v;
}

bool is_strict_semver(std::string_view s) {
  // The lenient parse guarantees three numbers and legal characters, which the splitting below
  // counts on.
  if (!parse_semver(s) || s != utf8::trim(s)) return false;
  std::string_view build;
  // The build part is cut off before a dash is looked for, because it may hold dashes itself: the
  // one in 1.2.3+a-b starts no pre-release.
  if (std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (!valid_identifiers(build, false)) return false;
  }
  if (std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(s.substr(dash + 1), true)) return false;
    s = s.substr(0, dash);
  }
  for (std::string_view number : split_dots(s))
    if (number.size() > 1 && number.front() == '0') return false;
  return true;
}

Ordering compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  // One side that does not parse is enough to compare both as raw bytes, untrimmed.
  if (!x || !y) return cmp_bytes(a, b);
  return compare_parsed(*x, *y);
}

Result<std::string> bump_version(std::string_view current, std::string_view kind) {
  auto cur = parse_semver(current);
  // The strict check keeps a bump from building on text such as 01.2.3 or 1.2.3-a..1. White space
  // around `current` is tolerated.
  if (!cur || !is_strict_semver(utf8::trim(current)))
    return Error::format("current version '{}' is not valid semver", current);
  // An explicit version is written exactly as typed, so it must be one exactly as typed.
  if (is_strict_semver(kind)) return std::string(kind);
  const auto M = cur->major, m = cur->minor, p = cur->patch;
  // A bump past the largest number is refused rather than wrapped to zero.
  const bool kind_needs_major = kind == "major" || kind == "premajor";
  const bool kind_needs_minor = kind == "minor" || kind == "preminor";
  // From a pre-release, "prerelease" leaves the three numbers alone, so a patch number at its
  // largest does not stop it.
  const bool kind_needs_patch = kind == "patch" || kind == "prepatch" || (kind == "prerelease" && !cur->pre);
  const char* full = kind_needs_major && M == UINT64_MAX   ? "major"
                     : kind_needs_minor && m == UINT64_MAX ? "minor"
                     : kind_needs_patch && p == UINT64_MAX ? "patch"
                                                           : nullptr;
  if (full != nullptr)
    return Error::format("cannot bump version '{}': its {} number is already the largest one ({})", current, full,
                         UINT64_MAX);
  if (kind == "patch") return triple(M, m, p + 1);
  if (kind == "minor") return triple(M, m + 1, 0);
  if (kind == "major") return triple(M + 1, 0, 0);
  if (kind == "premajor") return triple(M + 1, 0, 0) + "-beta.0";
  if (kind == "preminor") return triple(M, m + 1, 0) + "-beta.0";
  if (kind == "prepatch") return triple(M, m, p + 1) + "-beta.0";
  if (kind == "prerelease") {
    // From 1.2.3 this gives 1.2.4-beta.0, since 1.2.3-beta.0 would sort below the current version.
    // From a pre-release the steps below turn beta.0 into beta.1, and a bare rc into rc.0.
    if (!cur->pre) return triple(M, m, p + 1) + "-beta.0";
    auto ids = split_dots(*cur->pre);
    std::vector<std::string> out(ids.begin(), ids.end());
    // Counted in decimal text, so a number of any length goes up by one and the bump never goes down.
    if (all_digits(out.back()))
      out.back() = increment_digits(out.back());
    else
      out.emplace_back("0");
    std::string pre;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i) pre += '.';
      pre += out[i];
    }
    return triple(M, m, p) + "-" + pre;
  }
  return Error::format(
      "unknown version bump kind: '{}'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an explicit "
      "semver like 1.2.3.",
      kind);
}

RangeResult range_satisfied(std::string_view range, std::string_view version) {
  std::string_view r = utf8::trim(range);
  // Decided before `version` is parsed, so a pre-release, or text that is not semver at all,
  // satisfies these ranges.
  if (r.empty() || r == "latest" || r == "*") return RangeResult::yes;
  auto v = parse_semver(version);
  if (!v) return RangeResult::undecided;
  auto verdict = [](bool b) { return b ? RangeResult::yes : RangeResult::no; };
  // A pre-release is inside a range only when the range names a pre-release of the same version:
  // ^1.2.3 never picks 1.5.0-beta, ^1.2.3-rc.1 may pick 1.2.3-rc.2.
  auto pre_excluded = [&](const SemVer& base) {
    return v->pre && !(base.pre && base.major == v->major && base.minor == v->minor && base.patch == v->patch);
  };
  if (r.front() == '~') {
    // All three numbers are needed: ~1.2 does not parse and is undecided, not a mismatch.
    auto base = parse_semver(r.substr(1));
    if (!base) return RangeResult::undecided;
    if (pre_excluded(*base)) return RangeResult::no;
    return verdict(v->major == base->major && v->minor == base->minor && compare_parsed(*v, *base) != Ordering::less);
  }
  if (r.front() == '^') {
    auto base = parse_semver(r.substr(1));
    if (!base) return RangeResult::undecided;
    if (pre_excluded(*base)) return RangeResult::no;
    std::uint64_t u[3];
    // The largest major has no upper bound to form: everything from the base up is inside.
    if (base->major == UINT64_MAX) return verdict(compare_parsed(*v, *base) != Ordering::less);
    // The upper bound raises the leftmost non-zero number: ^1.2.3 ends before 2.0.0, ^0.2.3 before
    // 0.3.0 and ^0.0.3 before 0.0.4. The largest value is ruled out ahead of each + 1, which would
    // wrap it to 0.
    if (base->major != 0) {
      u[0] = base->major + 1, u[1] = 0, u[2] = 0;
    } else if (base->minor != 0) {
      if (base->minor == UINT64_MAX) return verdict(v->major == 0 && compare_parsed(*v, *base) != Ordering::less);
      u[0] = 0, u[1] = base->minor + 1, u[2] = 0;
    } else {
      if (base->patch == UINT64_MAX) return verdict(v->major == 0 && v->minor == 0 && compare_parsed(*v, *base) != Ordering::less);
      u[0] = 0, u[1] = 0, u[2] = base->patch + 1;
    }
    // The bound is compared by numbers alone. A pre-release that gets this far shares its three
    // numbers with the base, so it lies below the bound.
    bool below = v->major != u[0] ? v->major < u[0] : v->minor != u[1] ? v->minor < u[1] : v->patch < u[2];
    return verdict(compare_parsed(*v, *base) != Ordering::less && below);
  }
  auto exact = parse_semver(r);
  if (!exact) return RangeResult::undecided;
  return verdict(compare_parsed(*v, *exact) == Ordering::equal);
}

}  // namespace zw
