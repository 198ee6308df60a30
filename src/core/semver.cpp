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
  std::size_t start = pos;
  while (pos < s.size() && is_ascii_digit(s[pos])) ++pos;
  if (pos == start) return false;
  out = 0;
  for (std::size_t i = start; i < pos; ++i) {
    unsigned d = static_cast<unsigned>(s[i] - '0');
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// A numeric identifier's value; too large to read counts as 0.
std::uint64_t numeric_value(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)p;
  return ec == std::errc() ? v : 0;
}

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

Ordering compare_pre(std::string_view a, std::string_view b) {
  auto xs = split_dots(a);
  auto ys = split_dots(b);
  for (std::size_t i = 0;; ++i) {
    if (i == xs.size() || i == ys.size()) return cmp_num(xs.size(), ys.size());
    bool xn = all_digits(xs[i]);
    bool yn = all_digits(ys[i]);
    Ordering o;
    if (xn && yn)
      o = cmp_num(numeric_value(xs[i]), numeric_value(ys[i]));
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
  if (!read_number(s, pos, v.major) || pos >= s.size() || s[pos++] != '.') return std::nullopt;
  if (!read_number(s, pos, v.minor) || pos >= s.size() || s[pos++] != '.') return std::nullopt;
  if (!read_number(s, pos, v.patch)) return std::nullopt;
  if (pos < s.size() && s[pos] == '-') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
    v.pre = std::string(s.substr(start, pos - start));
  }
  if (pos < s.size() && s[pos] == '+') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return v;
}

Ordering compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  if (!x || !y) return cmp_bytes(a, b);
  return compare_parsed(*x, *y);
}

Result<std::string> bump_version(std::string_view current, std::string_view kind) {
  auto cur = parse_semver(current);
  if (!cur) return Error::format("current version '{}' is not valid semver", current);
  if (parse_semver(kind)) return std::string(kind);
  const auto M = cur->major, m = cur->minor, p = cur->patch;
  // A bump past the largest number is refused rather than wrapped to zero.
  const bool kind_needs_major = kind == "major" || kind == "premajor";
  const bool kind_needs_minor = kind == "minor" || kind == "preminor";
  const bool kind_needs_patch = kind == "patch" || kind == "prepatch" || (kind == "prerelease" && !cur->pre);
  if ((kind_needs_major && M == UINT64_MAX) || (kind_needs_minor && m == UINT64_MAX) ||
      (kind_needs_patch && p == UINT64_MAX))
    return Error::format("current version '{}' is not valid semver", current);
  if (kind == "patch") return triple(M, m, p + 1);
  if (kind == "minor") return triple(M, m + 1, 0);
  if (kind == "major") return triple(M + 1, 0, 0);
  if (kind == "premajor") return triple(M + 1, 0, 0) + "-beta.0";
  if (kind == "preminor") return triple(M, m + 1, 0) + "-beta.0";
  if (kind == "prepatch") return triple(M, m, p + 1) + "-beta.0";
  if (kind == "prerelease") {
    if (!cur->pre) return triple(M, m, p + 1) + "-beta.0";
    auto ids = split_dots(*cur->pre);
    std::vector<std::string> out(ids.begin(), ids.end());
    if (!out.back().empty() && all_digits(out.back())) {
      std::uint64_t n = numeric_value(out.back());
      if (n == UINT64_MAX) return Error::format("current version '{}' is not valid semver", current);
      out.back() = std::to_string(n + 1);
    }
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
  if (r.empty() || r == "latest" || r == "*") return RangeResult::yes;
  auto v = parse_semver(version);
  if (!v) return RangeResult::undecided;
  auto verdict = [](bool b) { return b ? RangeResult::yes : RangeResult::no; };
  if (r.front() == '~') {
    auto base = parse_semver(r.substr(1));
    if (!base) return RangeResult::undecided;
    return verdict(v->major == base->major && v->minor == base->minor && compare_parsed(*v, *base) != Ordering::less);
  }
  if (r.front() == '^') {
    auto base = parse_semver(r.substr(1));
    if (!base) return RangeResult::undecided;
    std::uint64_t u[3];
    // The largest major has no upper bound to form: everything from the base up is inside.
    if (base->major == UINT64_MAX) return verdict(compare_parsed(*v, *base) != Ordering::less);
    if (base->major != 0) {
      u[0] = base->major + 1, u[1] = 0, u[2] = 0;
    } else if (base->minor != 0) {
      if (base->minor == UINT64_MAX) return verdict(v->major == 0 && compare_parsed(*v, *base) != Ordering::less);
      u[0] = 0, u[1] = base->minor + 1, u[2] = 0;
    } else {
      if (base->patch == UINT64_MAX) return verdict(v->major == 0 && v->minor == 0 && compare_parsed(*v, *base) != Ordering::less);
      u[0] = 0, u[1] = 0, u[2] = base->patch + 1;
    }
    bool below = v->major != u[0] ? v->major < u[0] : v->minor != u[1] ? v->minor < u[1] : v->patch < u[2];
    return verdict(compare_parsed(*v, *base) != Ordering::less && below);
  }
  auto exact = parse_semver(r);
  if (!exact) return RangeResult::undecided;
  return verdict(compare_parsed(*v, *exact) == Ordering::equal);
}

}  // namespace zw
