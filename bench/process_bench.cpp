// Whole-process time and peak resident memory of logreport beside wc -l on the
// same file, for logs of several sizes. Runs alternate between the two, so
// both see the same machine; the figures are medians.
//
//   process_bench LOGREPORT [RUNS]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
  double ms;
  long rss_kb;
};

// Runs argv in `dir` with no terminal and no input, output discarded.
Sample Run(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {ms, usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void WriteNames(const std::string& path, long long bytes_or_lines, bool by_size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  char line[64];
  for (long long i = 0, written = 0; by_size ? written < bytes_or_lines : i < bytes_or_lines; ++i) {
    int n = std::snprintf(line, sizeof line, "images/IMG_%06lld.pcx\r\n", i % 1000000);
    std::fwrite(line, 1, static_cast<std::size_t>(n), f);
    written += n;
  }
  std::fclose(f);
}

struct Case {
  const char* label;
  std::string dir;
  int runs;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOGREPORT [RUNS]\n", argv[0]);
    return 2;
  }
  char* resolved = realpath(argv[1], nullptr);  // the runs change directory
  if (!resolved) {
    std::perror(argv[1]);
    return 2;
  }
  std::string logreport = resolved;
  std::free(resolved);
  int runs = argc > 2 ? std::atoi(argv[2]) : 41;

  char base[] = "/tmp/convlog-bench-XXXXXX";
  if (!mkdtemp(base)) return 1;
  std::string root = base;
  std::vector<Case> cases = {
      {"missing log", root + "/missing", runs},
      {"3 names", root + "/three", runs},
      {"1,200 names", root + "/small", runs},
      {"256 MiB", root + "/large", std::max(5, runs / 3)},
  };
  for (const Case& c : cases) mkdir(c.dir.c_str(), 0755);
  // wc -l needs a file even where logreport finds none: an empty one.
  std::fclose(std::fopen((cases[0].dir + "/empty").c_str(), "wb"));
  WriteNames(cases[1].dir + "/convbatch.log", 3, false);
  WriteNames(cases[2].dir + "/convbatch.log", 1200, false);
  WriteNames(cases[3].dir + "/convbatch.log", 256LL << 20, true);

  std::printf("%-12s %6s %12s %12s %7s %12s %12s %7s\n", "log", "runs", "logreport ms", "wc -l ms",
              "ratio", "logreport KB", "wc -l KB", "ratio");
  for (const Case& c : cases) {
    std::string file = c.dir == cases[0].dir ? "empty" : "convbatch.log";
    std::vector<double> ours_ms, wc_ms;
    std::vector<long> ours_kb, wc_kb;
    Run({"wc", "-l", file}, c.dir);  // into the page cache
    for (int i = 0; i < c.runs; ++i) {
      Sample a = Run({logreport}, c.dir);
      Sample b = Run({"wc", "-l", file}, c.dir);
      ours_ms.push_back(a.ms);
      ours_kb.push_back(a.rss_kb);
      wc_ms.push_back(b.ms);
      wc_kb.push_back(b.rss_kb);
    }
    double om = Median(ours_ms), wm = Median(wc_ms);
    long ok = Median(ours_kb), wk = Median(wc_kb);
    std::printf("%-12s %6d %12.2f %12.2f %7.2f %12ld %12ld %7.2f\n", c.label, c.runs, om, wm,
                om / wm, ok, wk, static_cast<double>(ok) / static_cast<double>(wk));
  }
  std::printf("medians of whole-process wall time and of peak resident set size\n");
  std::string cleanup = "rm -rf '" + root + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
