// Whole-process time and peak resident memory of logreport, of one or more
// builds, beside the read floor (a program that only reads the log in the
// same blocks) and wc -l, for logs of several sizes. Runs rotate among the
// programs, so all see the same machine; the figures are medians.
//
//   process_bench RUNS READ_FLOOR BUILD=LOGREPORT...

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string root;  // the logs, removed on every way out

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "process_bench: %s\n", what.c_str());
  if (!root.empty()) std::filesystem::remove_all(root);
  std::exit(1);
}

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
  if (pid < 0) Fail("fork");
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(args[0] + " failed");
  return {ms, usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `size` bytes of `pattern` repeated, cut where the size ends.
void WriteRepeated(const std::string& path, const std::string& pattern, long long size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path);
  for (long long left = size; left > 0;) {
    auto n = static_cast<std::size_t>(std::min(left, static_cast<long long>(pattern.size())));
    if (std::fwrite(pattern.data(), 1, n, f) != n) Fail("cannot write " + path);
    left -= static_cast<long long>(n);
  }
  if (std::fclose(f) != 0) Fail("cannot write " + path);
}

// Names of 20 characters with CR LF, as the batch writes them.
std::string Names(int count) {
  std::string names;
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "images/IMG_%06d.pcx\r\n", i);
    names += line;
  }
  return names;
}

// Makes a log in a child of its own, so that the benchmark's memory stays
// as it was: a child's peak resident set, as the kernel reports it, counts
// what it shared with its parent at the fork.
void MakeApart(void (*make)(const std::string&), const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    make(log);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("cannot make " + log);
}

struct Case {
  const char* label;
  int runs;
  void (*make)(const std::string& log);
};

struct Program {
  std::string label;
  std::vector<std::string> args;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS READ_FLOOR BUILD=LOGREPORT...\n", argv[0]);
    return 2;
  }
  int runs = std::max(3, std::atoi(argv[1]));
  // The runs change directory: the programs' paths are made absolute.
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    std::string label = i == 2 ? "read floor" : arg.substr(0, eq);
    std::string path = i == 2 || eq == std::string::npos ? arg : arg.substr(eq + 1);
    programs.push_back({label, {std::filesystem::absolute(path).string()}});
  }
  programs.push_back({"wc -l", {"wc", "-l", "convbatch.log"}});
  const std::size_t floor = 0, wc = programs.size() - 1;

  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/convlog-bench-XXXXXX";
  if (!mkdtemp(base.data())) Fail("cannot make a directory in " + base);
  root = base;

  const int few = std::max(3, runs / 8);
  const Case cases[] = {
      {"no log", runs, nullptr},
      {"3 names", runs, [](const std::string& log) { WriteRepeated(log, Names(3), 69); }},
      {"1,200 names", runs,
       [](const std::string& log) { WriteRepeated(log, Names(1200), 1200LL * 23); }},
      {"1 MiB", runs, [](const std::string& log) { WriteRepeated(log, Names(45590), 1 << 20); }},
      {"64 MiB", std::max(3, runs / 2),
       [](const std::string& log) { WriteRepeated(log, Names(45590), 64LL << 20); }},
      {"256 MiB", std::max(3, runs / 4),
       [](const std::string& log) { WriteRepeated(log, Names(45590), 256LL << 20); }},
      {"1 GiB", few, [](const std::string& log) { WriteRepeated(log, Names(45590), 1LL << 30); }},
      {"256 MiB of CR", std::max(3, runs / 4),
       [](const std::string& log) { WriteRepeated(log, std::string(1 << 20, '\r'), 256LL << 20); }},
      {"4 GiB sparse", few,
       [](const std::string& log) {
         WriteRepeated(log, Names(4), 4LL * 23);
         if (truncate(log.c_str(), 4LL << 30) != 0) Fail("cannot make " + log + " sparse");
       }},
  };

  std::printf("%-14s %-15s %4s %9s %9s %9s %6s %5s %8s %8s %8s %5s\n", "log", "build", "runs", "ms",
              "floor ms", "wc ms", "xfloor", "xwc", "KB", "floor KB", "wc KB", "xwc");
  for (const Case& c : cases) {
    std::string dir = root + "/" + std::to_string(&c - cases);
    mkdir(dir.c_str(), 0755);
    // wc -l needs a file where logreport finds none: an empty one.
    if (c.make) {
      MakeApart(c.make, dir + "/convbatch.log");
    } else {
      std::fclose(std::fopen((dir + "/convbatch.log").c_str(), "wb"));
    }
    std::vector<std::vector<Sample>> samples(programs.size());
    for (const Program& p : programs) Run(p.args, dir);  // into the page cache
    for (int i = 0; i < c.runs; ++i) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        std::size_t which = (k + static_cast<std::size_t>(i)) % programs.size();
        // Without a log the programs of the project find none; wc -l reads
        // the empty file.
        if (!c.make && which != wc) std::remove((dir + "/convbatch.log").c_str());
        samples[which].push_back(Run(programs[which].args, dir));
        if (!c.make && which != wc) std::fclose(std::fopen((dir + "/convbatch.log").c_str(), "wb"));
      }
    }
    std::vector<double> ms(programs.size());
    std::vector<long> kb(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k) {
      std::vector<double> t;
      std::vector<long> m;
      for (const Sample& s : samples[k]) {
        t.push_back(s.ms);
        m.push_back(s.rss_kb);
      }
      ms[k] = Median(t);
      kb[k] = Median(m);
    }
    for (std::size_t k = 1; k < wc; ++k) {
      std::printf("%-14s %-15s %4d %9.2f %9.2f %9.2f %6.2f %5.2f %8ld %8ld %8ld %5.2f\n", c.label,
                  programs[k].label.c_str(), c.runs, ms[k], ms[floor], ms[wc], ms[k] / ms[floor],
                  ms[k] / ms[wc], kb[k], kb[floor], kb[wc],
                  static_cast<double>(kb[k]) / static_cast<double>(kb[wc]));
    }
    std::filesystem::remove_all(dir);
  }
  std::printf(
      "medians of whole-process wall time (ms) and of peak resident set (KB);\n"
      "x: the ratio to the read floor or to wc -l measured in the same runs\n");
  std::filesystem::remove_all(root);
  return 0;
}
