// Generated inputs for the benchmarks: HTML with Catalan text in code page 850, the same HTML
// folded to ASCII, and text made mostly of upper bytes. Every generator is deterministic for a
// given seed, so two runs of the benchmarks measure the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corpus {

// A small, fast and portable generator (splitmix64).
struct Random {
  std::uint64_t state = 0;
};
std::uint64_t Next(Random& random);
// A value from 0 to bound - 1.
std::size_t Below(Random& random, std::size_t bound);

// The start of a document up to its <body>, declaring charset=ibm850, and its end.
std::string DocumentHead(std::size_t number);
std::string DocumentTail();

// Appends HTML body markup with Catalan text (code page 850, lines ending in CR LF) to text
// until it holds at least size bytes. About 7 % of the bytes are above 127.
void AppendCatalanBody(std::string& text, std::size_t size, Random& random);

// The three corpora of the conversion benchmarks, each exactly size bytes long.
std::string CatalanHtml(std::size_t size, std::uint64_t seed);
std::string AsciiHtml(std::size_t size, std::uint64_t seed);
// Box-drawing frames around accented letters: about nine bytes in ten are above 127.
std::string UpperText(std::size_t size, std::uint64_t seed);

// The share of bytes above 127 in text, from 0 to 1.
double UpperShare(const std::string& text);

}  // namespace corpus
