// Throughput of ConvertText in both directions on three generated corpora of about 64 MiB each,
// beside the kernels to UTF-8 by themselves (the one the program picks, and each one this
// processor can run), glibc iconv, ICU's converters and memcpy, all on the same buffers in the
// same run.
//
// The corpora: HTML with Catalan text (about 7 % of its bytes above 127), the same HTML folded to
// pure ASCII, and box-drawing text made mostly of upper bytes. The conversion to code page 850
// reads the UTF-8 form of each. Before anything is timed, every peer's output is compared with
// ConvertText's, so that all of them are known to do the same work.
//
// The peers write into one buffer that is reused; ConvertText returns a new string each time. So
// that both write into memory that is already mapped, as the program does with its documents of a
// few KiB, the allocator is told to keep what is freed (no mmap per allocation, no trimming);
// otherwise every call would fault in 64 MiB of fresh pages. What fresh pages cost is shown by
// itself: "fresh" is memcpy into pages mapped for the purpose.
//
// BENCH_CORPUS_MIB sets the size of each corpus (64 unless set).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "convert/convert.h"
#include "convert/convert_internal.h"

namespace {

struct Corpus {
  std::string name;
  std::string cp850;
  std::string utf8;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_kernels: %s\n", what.c_str());
  std::exit(1);
}

std::size_t CorpusSize() {
  const char* mib = std::getenv("BENCH_CORPUS_MIB");
  const long value = mib != nullptr ? std::strtol(mib, nullptr, 10) : 64;
  if (value <= 0) Fail("BENCH_CORPUS_MIB must be a positive number");
  return static_cast<std::size_t>(value) << 20;
}

// glibc iconv into a buffer of the caller's; returns the length written.
std::size_t IconvInto(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* source = const_cast<char*>(in.data());
  std::size_t source_left = in.size();
  char* target = out.data();
  std::size_t target_left = out.size();
  if (iconv(cd, &source, &source_left, &target, &target_left) == static_cast<std::size_t>(-1) ||
      source_left != 0) {
    Fail("iconv stopped before the end of the corpus");
  }
  return out.size() - target_left;
}

// ICU, both converters reset for each call; between UTF-8 and a single-byte code page ICU
// converts directly, without its UTF-16 pivot.
std::size_t IcuInto(UConverter* to, UConverter* from, const std::string& in, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  char* target = out.data();
  const char* source = in.data();
  ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) Fail(std::string("ICU conversion failed: ") + u_errorName(status));
  return static_cast<std::size_t>(target - out.data());
}

iconv_t OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail(std::string("iconv_open ") + from + " to " + to);
  return cd;
}

UConverter* OpenIcu(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) Fail(std::string("ucnv_open ") + name + ": " + u_errorName(status));
  return converter;
}

struct Peers {
  iconv_t iconv_to_utf8;
  iconv_t iconv_to_cp850;
  UConverter* icu_utf8;
  UConverter* icu_cp858;
  // Output buffers, touched once before any timing and reused by every benchmark.
  std::string out;
};

void Check(const std::string& got, std::size_t length, const std::string& want,
           const std::string& what) {
  if (length != want.size() || std::memcmp(got.data(), want.data(), length) != 0) {
    Fail(what + " differs from ConvertText");
  }
}

// Every peer must give ConvertText's bytes, and the round trip must give the corpus back.
void CheckPeers(const Corpus& corpus, Peers& peers) {
  if (ConvertText(corpus.utf8, "850") != corpus.cp850) {
    Fail(corpus.name + ": the round trip through UTF-8 does not give the corpus back");
  }
  for (const auto& kernel : convert_internal::kToUtf8Kernels) {
    if (kernel.unavailable() != nullptr) continue;
    if (kernel.size(corpus.cp850) != corpus.utf8.size()) Fail(corpus.name + ": a kernel's size");
    Check(
        peers.out,
        static_cast<std::size_t>(kernel.convert(corpus.cp850, peers.out.data()) - peers.out.data()),
        corpus.utf8, corpus.name + ": kernel " + kernel.name);
  }
  Check(peers.out, IconvInto(peers.iconv_to_utf8, corpus.cp850, peers.out), corpus.utf8,
        corpus.name + ": iconv to UTF-8");
  Check(peers.out, IcuInto(peers.icu_utf8, peers.icu_cp858, corpus.cp850, peers.out), corpus.utf8,
        corpus.name + ": ICU to UTF-8");
  Check(peers.out, IconvInto(peers.iconv_to_cp850, corpus.utf8, peers.out), corpus.cp850,
        corpus.name + ": iconv to code page 850");
  Check(peers.out, IcuInto(peers.icu_cp858, peers.icu_utf8, corpus.utf8, peers.out), corpus.cp850,
        corpus.name + ": ICU to code page 850");
}

// memcpy into pages mapped for the purpose and unmapped after: what a result of this size costs
// where memory is not reused (for example the program's one large document).
void CopyToFreshPages(const std::string& in) {
  void* pages =
      mmap(nullptr, in.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) Fail("mmap failed");
  std::memcpy(pages, in.data(), in.size());
  benchmark::ClobberMemory();
  munmap(pages, in.size());
}

void Register(const std::string& name, const std::string& input, const std::string& label,
              std::function<void(const std::string&, Peers&)> body, Peers& peers) {
  benchmark::RegisterBenchmark(name.c_str(), [&input, &peers, label,
                                              body](benchmark::State& state) {
    for (auto _ : state) body(input, peers);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
    state.SetLabel(label);
  })->Unit(benchmark::kMillisecond);
}

void RegisterCorpus(const Corpus& corpus, Peers& peers) {
  char share[64];
  std::snprintf(share, sizeof share, "%.1f%% upper", 100.0 * corpus::UpperShare(corpus.cp850));
  const std::string label = share;
  const std::string utf8 = "utf8/" + corpus.name + "/";
  Register(
      utf8 + "ConvertText", corpus.cp850, label,
      [](const std::string& in, Peers&) {
        std::string out = ConvertText(in, "utf");
        benchmark::DoNotOptimize(out.data());
      },
      peers);
  // The two-step form into a reused buffer: the kernel without the allocation of the result.
  Register(
      utf8 + "Cp850ToUtf8", corpus.cp850, label,
      [](const std::string& in, Peers& p) {
        const std::size_t size = Utf8SizeOfCp850(in);
        if (size > p.out.size()) Fail("output buffer too small");
        benchmark::DoNotOptimize(Cp850ToUtf8(in, p.out.data()));
        benchmark::ClobberMemory();
      },
      peers);
  // The same with each kernel this processor can run, whichever the program picks.
  for (const auto& kernel : convert_internal::kToUtf8Kernels) {
    if (kernel.unavailable() != nullptr) continue;
    Register(
        utf8 + "kernel/" + kernel.name, corpus.cp850, label,
        [kernel](const std::string& in, Peers& p) {
          if (kernel.size(in) > p.out.size()) Fail("output buffer too small");
          benchmark::DoNotOptimize(kernel.convert(in, p.out.data()));
          benchmark::ClobberMemory();
        },
        peers);
  }
  Register(
      utf8 + "iconv", corpus.cp850, label,
      [](const std::string& in, Peers& p) {
        benchmark::DoNotOptimize(IconvInto(p.iconv_to_utf8, in, p.out));
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      utf8 + "icu", corpus.cp850, label,
      [](const std::string& in, Peers& p) {
        benchmark::DoNotOptimize(IcuInto(p.icu_utf8, p.icu_cp858, in, p.out));
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      utf8 + "memcpy", corpus.cp850, label,
      [](const std::string& in, Peers& p) {
        std::memcpy(p.out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      utf8 + "fresh", corpus.cp850, label,
      [](const std::string& in, Peers&) { CopyToFreshPages(in); }, peers);

  const std::string cp850 = "cp850/" + corpus.name + "/";
  Register(
      cp850 + "ConvertText", corpus.utf8, label,
      [](const std::string& in, Peers&) {
        std::string out = ConvertText(in, "850");
        benchmark::DoNotOptimize(out.data());
      },
      peers);
  Register(
      cp850 + "iconv", corpus.utf8, label,
      [](const std::string& in, Peers& p) {
        benchmark::DoNotOptimize(IconvInto(p.iconv_to_cp850, in, p.out));
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      cp850 + "icu", corpus.utf8, label,
      [](const std::string& in, Peers& p) {
        benchmark::DoNotOptimize(IcuInto(p.icu_cp858, p.icu_utf8, in, p.out));
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      cp850 + "memcpy", corpus.utf8, label,
      [](const std::string& in, Peers& p) {
        std::memcpy(p.out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
      },
      peers);
  Register(
      cp850 + "fresh", corpus.utf8, label,
      [](const std::string& in, Peers&) { CopyToFreshPages(in); }, peers);
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::size_t size = CorpusSize();
  std::vector<Corpus> corpora;
  corpora.push_back({"catalan", corpus::CatalanHtml(size, 1), {}});
  corpora.push_back({"ascii", corpus::AsciiHtml(size, 1), {}});
  corpora.push_back({"upper", corpus::UpperText(size, 1), {}});
  for (Corpus& c : corpora) c.utf8 = ConvertText(c.cp850, "utf");

  Peers peers{OpenIconv("UTF-8", "CP858"), OpenIconv("CP858//TRANSLIT", "UTF-8"), OpenIcu("UTF-8"),
              OpenIcu("ibm-858"), std::string(3 * size, '\0')};
  for (const Corpus& c : corpora) {
    CheckPeers(c, peers);
    std::printf("%-8s %zu bytes in code page 850, %zu in UTF-8, %.1f %% above 127\n",
                c.name.c_str(), c.cp850.size(), c.utf8.size(), 100.0 * corpus::UpperShare(c.cp850));
  }
  std::fflush(stdout);
  for (const Corpus& c : corpora) RegisterCorpus(c, peers);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  iconv_close(peers.iconv_to_utf8);
  iconv_close(peers.iconv_to_cp850);
  ucnv_close(peers.icu_utf8);
  ucnv_close(peers.icu_cp858);
  return 0;
}
