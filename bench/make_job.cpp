// Writes the job trees of the whole-run benchmarks, in code page 850 with the declaration
// charset=ibm850:
//   bench_make_job tree ROOT DOCUMENTS DIRECTORIES BYTES
//     ROOT/DOCUMENT/Dnnn/DOCnnnnn.HTM, DOCUMENTS documents of about BYTES bytes each, spread
//     evenly over DIRECTORIES directories;
//   bench_make_job large ROOT BYTES
//     ROOT/DOCUMENT/LARGE.HTM, one document of exactly BYTES bytes.
// ROOT is made afresh: whatever it held is removed first.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/corpus.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_make_job: %s\n", what.c_str());
  std::exit(1);
}

std::size_t Count(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Fail(std::string("not a number: ") + text);
  return static_cast<std::size_t>(value);
}

void Write(std::FILE* file, const std::string& text, const fs::path& path) {
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    Fail("cannot write " + path.string());
  }
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot create " + path.string());
  Write(file, text, path);
  if (std::fclose(file) != 0) Fail("cannot write " + path.string());
}

std::string Numbered(const char* prefix, std::size_t number, int width) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%0*zu", prefix, width, number);
  return name;
}

// Documents of about size bytes (from 90 % to 110 % of it), each ending with a whole line.
void MakeTree(const fs::path& documents, std::size_t count, std::size_t directories,
              std::size_t size) {
  if (directories == 0) Fail("at least one directory is needed");
  corpus::Random random{7};
  const std::string tail = corpus::DocumentTail();
  for (std::size_t d = 0; d < directories; ++d)
    fs::create_directory(documents / Numbered("D", d, 3));
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t target = size - size / 10 + corpus::Below(random, size / 5 + 1);
    std::string text = corpus::DocumentHead(n);
    corpus::AppendCatalanBody(text, target, random);
    const std::size_t cut = text.rfind("\r\n", target > tail.size() ? target - tail.size() : 0);
    if (cut != std::string::npos) text.resize(cut + 2);
    text += tail;
    WriteFile(documents / Numbered("D", n % directories, 3) / (Numbered("DOC", n, 5) + ".HTM"),
              text);
  }
}

void MakeLarge(const fs::path& documents, std::size_t size) {
  const fs::path path = documents / "LARGE.HTM";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot create " + path.string());
  corpus::Random random{11};
  const std::string tail = corpus::DocumentTail();
  std::string chunk = corpus::DocumentHead(0);
  std::size_t written = 0;
  constexpr std::size_t kChunk = std::size_t{16} << 20;
  while (written + tail.size() < size) {
    corpus::AppendCatalanBody(chunk, kChunk, random);
    if (written + chunk.size() + tail.size() > size) chunk.resize(size - tail.size() - written);
    Write(file, chunk, path);
    written += chunk.size();
    chunk.clear();
  }
  Write(file, tail.substr(0, size - written), path);
  if (std::fclose(file) != 0) Fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "tree" && argc == 6) || (mode == "large" && argc == 4))) {
    std::fprintf(stderr,
                 "usage: bench_make_job tree ROOT DOCUMENTS DIRECTORIES BYTES\n"
                 "       bench_make_job large ROOT BYTES\n");
    return 2;
  }
  const fs::path root = argv[2];
  fs::remove_all(root);
  const fs::path documents = root / "DOCUMENT";
  fs::create_directories(documents);
  if (mode == "tree") {
    MakeTree(documents, Count(argv[3]), Count(argv[4]), Count(argv[5]));
  } else {
    MakeLarge(documents, Count(argv[3]));
  }
  return 0;
}
