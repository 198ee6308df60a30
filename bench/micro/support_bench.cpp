// Hot text paths: UTF-8 checks and decoding, case mapping (ASCII fast path and ICU), and the
// percent-encoder.
#include <benchmark/benchmark.h>

#include <string>

#include "support/percent.h"
#include "platform/unicode.h"
#include "support/utf8.h"

namespace {

// Appends whole units until the length reaches bytes, so a multi-byte character is never cut and
// the result may overshoot by up to one unit less a byte. The unit must not be empty, or the loop
// never ends for a nonzero size.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// The unit is 32 bytes, so 128 copies give exactly 4096.
const std::string kAscii = repeat("Resistor 10k 0603 1% tolerance, ", 4096);
// The literal is split before "e" because a hex escape takes every hex digit that follows it. The
// unit is 29 bytes, so 142 copies give 4118.
const std::string kMixed = repeat("Widerstand Gr\xC3\xB6\xC3\x9F" "e \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC ", 4096);
// Three kinds of ill-formed UTF-8: a four-byte sequence missing its last byte, a lead byte with no
// continuation, and an encoded surrogate (U+D800).
const std::string kBroken = repeat("ok \xF1\x80\x80 \xC2 \xED\xA0\x80 ", 4096);

// Call after the timing loop, when iterations() holds the final count. Throughput is measured in
// input bytes, whatever the output length.
void set_bytes(benchmark::State& state, const std::string& s) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_Utf8Validate(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::is_valid(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_Utf8Validate, ascii, &kAscii);
BENCHMARK_CAPTURE(BM_Utf8Validate, mixed, &kMixed);

void BM_Utf8DecodeLossy(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::decode_lossy(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_Utf8DecodeLossy, valid, &kMixed);
BENCHMARK_CAPTURE(BM_Utf8DecodeLossy, ill_formed, &kBroken);

void BM_Utf8CharCount(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::char_count(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_Utf8CharCount, ascii, &kAscii);
BENCHMARK_CAPTURE(BM_Utf8CharCount, mixed, &kMixed);

void BM_Utf8Trim(benchmark::State& state) {
  // Both ends mix ASCII whitespace with multi-byte spaces, so trimming has to recognise both
  // kinds.
  const std::string padded = "\u3000  " + kMixed + " \t\u00A0";
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::trim(padded));
  set_bytes(state, padded);
}
BENCHMARK(BM_Utf8Trim);

void BM_ToLower(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::to_lower(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_ToLower, ascii_fast_path, &kAscii);
BENCHMARK_CAPTURE(BM_ToLower, icu, &kMixed);

void BM_ToUpper(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::to_upper(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_ToUpper, ascii_fast_path, &kAscii);
BENCHMARK_CAPTURE(BM_ToUpper, icu, &kMixed);

// Short words, as command names and option values are.
void BM_ToLowerShortWord(benchmark::State& state) {
  // The capital gives the mapping a letter to change. With no byte count set, only time per call
  // is reported.
  const std::string word = "Install";
  for (auto _ : state) benchmark::DoNotOptimize(zw::utf8::to_lower(word));
}
BENCHMARK(BM_ToLowerShortWord);

void BM_PercentEncode(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::percent_encode(*text));
  set_bytes(state, *text);
}
BENCHMARK_CAPTURE(BM_PercentEncode, ascii, &kAscii);
BENCHMARK_CAPTURE(BM_PercentEncode, mixed, &kMixed);

void BM_PercentEncodePageRef(benchmark::State& state) {
  const std::string ref = "parts/Resistor 10k (0603)/datasheet.pdf";
  for (auto _ : state) benchmark::DoNotOptimize(zw::percent_encode(ref));
}
BENCHMARK(BM_PercentEncodePageRef);

void BM_PercentDecode(benchmark::State& state) {
  // Encoded once outside the loop, so only decoding is timed; the rate counts encoded bytes, not
  // decoded ones.
  const std::string encoded = zw::percent_encode(kMixed);
  for (auto _ : state) benchmark::DoNotOptimize(zw::percent_decode(encoded));
  set_bytes(state, encoded);
}
BENCHMARK(BM_PercentDecode);

}  // namespace
