/*
 * Reads a multipart/form-data body by walking one offset from delimiter to delimiter. The boundary
 * comes from the Content-Type value through the same parameter splitter that later takes apart
 * each Content-Disposition header. Each part's header block is cut off first, then its data is
 * taken as raw bytes up to the next delimiter. The reader is strict: a malformed piece makes the
 * whole result nullopt, so parts read before it are not returned.
 */
#include "multipart_reader.h"

#include <cctype>

namespace zw::test {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower takes an int that must fit an unsigned char, so a negative char has to be cast before
  // the call.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `; key=value` parameters after the first ";" of a header value. A quoted value ends at the next
// quote: form writers percent-encode a quote inside a name, and a backslash is an ordinary byte.
std::optional<std::vector<std::pair<std::string, std::string>>> parameters(std::string_view value) {
  // An empty list means there were no parameters, while nullopt means a parameter lacked its "="
  // or its closing quote.
  std::vector<std::pair<std::string, std::string>> out;
  auto semi = value.find(';');
  if (semi == std::string_view::npos) return out;
  std::size_t i = semi + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    if (i >= value.size()) break;
    auto eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    // Keys are lowercased so callers can compare them with plain literals; values keep their case.
    std::string key = lower(trim(value.substr(i, eq - i)));
    i = eq + 1;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        // A ";" inside quotes is data: `name="a;b"` gives a;b, since only a quote ends this loop.
        if (c == '"') {
          closed = true;
          break;
        } else {
          v += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      auto end = value.find(';', i);
      v = std::string(trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end == std::string_view::npos ? value.size() : end;
    }
    out.emplace_back(std::move(key), std::move(v));
  }
  return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto params = parameters(content_type);
  if (!params) return std::nullopt;
  // An empty boundary is passed over, as it would make every "--" at a line start look like a
  // delimiter.
  for (auto& [k, v] : *params)
    if (k == "boundary" && !v.empty()) return v;
  return std::nullopt;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body) {
  if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return std::nullopt;
  auto boundary = multipart_boundary(content_type);
  if (!boundary) return std::nullopt;
  const std::string first = "--" + *boundary;
  const std::string delimiter = "\r\n--" + *boundary;

  // The first delimiter may stand at the very start (no preamble) or after a preamble line.
  std::size_t pos;
  // substr clamps its length, so a body shorter than the delimiter compares unequal and needs no
  // size check.
  if (body.substr(0, first.size()) == first) {
    pos = first.size();
  } else {
    auto at = body.find(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + delimiter.size();
  }

  std::vector<FormPart> parts;
  while (true) {
    // This test comes before the padding skip, so the closing "--" must touch the boundary. A body
    // of just the closing delimiter gives an empty list, not nullopt.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter; an epilogue is ignored
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // Also rejects a longer token: with boundary "B", a line "--Bx" matches the delimiter but
    // leaves "x" here.
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    // A part without headers starts its data at once.
    std::string_view head;
    if (body.substr(pos, 2) == "\r\n") {
      pos += 2;
    } else {
      if (head_end == std::string_view::npos) return std::nullopt;
      head = body.substr(pos, head_end - pos);
      pos = head_end + 4;
    }
    // The CRLF before the dashes belongs to the delimiter, so "hi\r\n--B" yields the data "hi",
    // and line breaks within the data survive.
    auto data_end = body.find(delimiter, pos);
    if (data_end == std::string_view::npos) return std::nullopt;

    FormPart part;
    part.data = std::string(body.substr(pos, data_end - pos));
    bool named = false;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The block was cut before its final CRLF, so the last line finds no line end and empties
      // `head`, which ends the loop.
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string key(trim(line.substr(0, colon)));
      std::string value(trim(line.substr(colon + 1)));
      std::string lkey = lower(key);
      if (lkey == "content-disposition") {
        if (lower(trim(std::string_view(value).substr(0, value.find(';'))) ) != "form-data") return std::nullopt;
        auto params = parameters(value);
        if (!params) return std::nullopt;
        for (auto& [k, v] : *params) {
          if (k == "name") {
            part.name = v;
            named = true;
          } else if (k == "filename") {
            part.filename = v;
          }
        }
      } else if (lkey == "content-type") {
        part.content_type = value;
      }
      // The moves come last because the branches above still read `value`.
      part.headers.emplace_back(std::move(key), std::move(value));
    }
    // A part with no headers gets this far with `named` false and is refused. An empty name=""
    // still counts as named.
    if (!named) return std::nullopt;
    parts.push_back(std::move(part));
    pos = data_end + delimiter.size();
  }
}

}  // namespace zw::test
