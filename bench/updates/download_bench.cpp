// Time and peak memory of fetching and verifying a 256 MiB signed update
// package over loopback HTTPS.
//
// The package is made, signed (by the minisign program, with a key pair made
// for the run) and served by a child process forked before anything else, so
// the memory figure counts only the receiver's side: the peak resident set of
// one download and verification, reset before each iteration.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/temp_folder/temp_folder.h"
#include "support/test_service/test_service.h"
#include "updates/update_install.h"
#include "updates/updater.h"

namespace {

using namespace tidewell;

// 2^28 bytes, a multiple of 8, so the fill loop's 8-byte copies end exactly at the package's end.
constexpr std::size_t kPackageSize = 268435456;
constexpr const char* kPackagePath = "/receiver-updates/tidewell-receiver-0.1.11";

// Filled by main from the child's four lines before any benchmark runs; the benchmark only reads
// it.
struct Served {
  updates::UpdateSettings settings;
  updates::UpdateRecord release;
};
Served served;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL that sodium_bin2base64 writes, so that byte is
  // dropped.
  out.resize(out.size() - 1);
  return out;
}

// True only when the shell command exits with status 0; its output is discarded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The child: makes, signs and serves the package, writes one line each of
// port, CA (base64), public key and signature to `out`, and serves until
// `in` is closed.
[[noreturn]] void serve(int in, int out) {
  testing::TempFolder folder;
  std::string package(kPackageSize, '\0');
  // Each 8-byte slot gets the next word of a shift-and-xor sequence, so the package is not all
  // zeros.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < package.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(package.data() + i, &x, 8);
  }
  testing::write_whole_file(folder / "package", package);
  const std::string dir = folder.path().string();
  // Makes a password-less key pair in the temporary folder, then signs the package with a trusted
  // comment, leaving package.minisig beside it.
  if (!run("minisign -G -W -p '" + dir + "/key.pub' -s '" + dir + "/key.sec'") ||
      !run("minisign -S -s '" + dir + "/key.sec' -m '" + dir + "/package' -t 'version:0.1.11'")) {
    // Exiting before writing any line makes the parent's read reach end of file and report that
    // the server did not start.
    std::_Exit(2);
  }
  testing::TestService service;
  testing::Reply reply = testing::Reply::json(200, std::move(package));
  service.handle("GET", kPackagePath, [&reply](const testing::Request&) { return reply; });

  // Each value is base64-encoded so newlines inside the PEM and the key files cannot break the
  // one-value-per-line framing.
  std::ostringstream lines;
  lines << service.port() << "\n"
        << base64(service.ca_pem()) << "\n"
        << base64(testing::read_whole_file(folder / "key.pub")) << "\n"
        << base64(testing::read_whole_file(folder / "package.minisig")) << "\n";
  const std::string text = lines.str();
  if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
  ::close(out);
  // With `out` closed, the parent's read loop ends; the child then blocks here until the parent
  // closes its end of `in` and read returns 0.
  char byte;
  while (::read(in, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

std::string unbase64(const std::string& text) {
  // Decoded bytes are never more than the input text, so this size suffices and `length` trims it.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// The peak resident set size in kB since the last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmHWM:" is six characters; stol skips the spaces and stops at " kB", so "VmHWM:   524288
    // kB" gives 524288.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Writing 5 to clear_refs resets the peak resident set to the current size; false when the write
// fails.
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

void FetchAndVerifyPackage(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = reset_peak();
    state.ResumeTiming();
    auto package = updates::download_package(served.settings, served.release.url);
    if (!package) {
      state.SkipWithError(package.error().c_str());
      return;
    }
    if (!updates::verify_package(*package, served.release, served.settings.public_key)) {
      state.SkipWithError("the package did not verify");
      return;
    }
    benchmark::DoNotOptimize(package->data());
    state.PauseTiming();
    package.value() = std::string();
    // The peak is read only after a successful reset and kept as the maximum over iterations; it
    // stays 0 if no reset worked.
    if (reset) peak = std::max(peak, peak_kib());
    state.ResumeTiming();
  }
  // For example, 5 × 268435456 = 1342177280 bytes, which Google Benchmark divides by the elapsed
  // time to report throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
  // For example, 524288 kB / 1024 gives 512 MiB.
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(FetchAndVerifyPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    serve(to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string text;
  char buffer[4096];
  // End of file comes only once the child has closed its write end and the parent has closed its
  // own copy above.
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  std::istringstream lines(text);
  std::string port, ca, key, signature;
  if (!std::getline(lines, port) || !std::getline(lines, ca) || !std::getline(lines, key) ||
      !std::getline(lines, signature) || sodium_init() < 0) {
    std::cerr << "the package server did not start\n";
    return 1;
  }
  served.settings.origin = {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))};
  served.settings.ca_pem = unbase64(ca);
  // The public key and the signature stay as base64 text; only the CA is decoded to PEM.
  served.settings.public_key = key;
  served.release.version = "0.1.11";
  served.release.url = *model::parse_url("https://127.0.0.1:" + port + kPackagePath);
  served.release.signature = signature;

  // After the runs, closing to_child[1] gives the child end of file so it exits, and waitpid reaps
  // it.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(to_child[1]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
