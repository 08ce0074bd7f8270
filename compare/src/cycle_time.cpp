/*
 * Times the host processor's chain on one CPU to learn its cycle time, and picks a CPU from two
 * samples of /proc/stat. The measurement pins the calling thread through a scoped object, keeps
 * the fastest chain and lets the object put the old affinity back. The choice compares how many
 * ticks that were not idle each allowed CPU gained over a short sleep. Where a reading cannot be
 * had, the result is an empty optional, which choose_cpu answers with a fallback.
 */
#include "cycle_time.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "processor.h"
#include "runner.h"

namespace opcost_compare {

namespace {

// The fastest of a dozen chains is the processor's own pace.
constexpr int chains_per_reading = 12;

// Restores the calling thread's affinity on every path out.
class PinnedTo {
 public:
  explicit PinnedTo(int cpu) {
    // The old mask must be saved before it is replaced. pinned_ is true only if both calls
    // succeed, so the destructor never restores a mask that was not read.
    pinned_ = sched_getaffinity(0, sizeof previous_, &previous_) == 0;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    pinned_ = pinned_ && sched_setaffinity(0, sizeof only, &only) == 0;
  }
  ~PinnedTo() {
    if (pinned_) sched_setaffinity(0, sizeof previous_, &previous_);
  }
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t previous_;
  bool pinned_ = false;
};

// Per CPU of a /proc/stat text: the ticks it was idle (idle and iowait) and in all.
std::map<int, std::pair<double, double>> cpu_ticks(const std::string& stat) {
  std::map<int, std::pair<double, double>> ticks;
  std::istringstream in(stat);
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1 || cpu < 0) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    std::vector<double> values{std::istream_iterator<double>(fields), {}};
    if (values.size() < 4) continue;
    // The fourth count is idle and the fifth iowait, which a short line may lack: 10 0 5 80 5
    // gives 85 idle of 100.
    double idle = values[3] + (values.size() > 4 ? values[4] : 0);
    double total = 0;
    for (double value : values) total += value;
    ticks[cpu] = {idle, total};
  }
  return ticks;
}

std::string read_stat() {
  std::ifstream in("/proc/stat");
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::optional<double> measure_cycle_ns(int cpu) {
  const machine_code::processor* host = machine_code::host_processor();
  if (host == nullptr || host->code == nullptr || host->code->chain_ns == nullptr) return std::nullopt;
  double (*chain_ns)() = host->code->chain_ns;
  if (!cpu_allowed(cpu)) return std::nullopt;
  PinnedTo pin(cpu);
  if (!pin.pinned()) return std::nullopt;
  chain_ns();  // wakes the processor from whatever it did before
  double fastest = chain_ns();
  // An interruption can only lengthen a chain, so the minimum is the least disturbed reading.
  for (int i = 1; i < chains_per_reading; ++i) fastest = std::min(fastest, chain_ns());
  return fastest;
}

std::optional<int> least_busy_cpu(const std::string& stat_before, const std::string& stat_after,
                                  const std::vector<int>& allowed) {
  auto before = cpu_ticks(stat_before), after = cpu_ticks(stat_after);
  std::optional<int> best;
  double best_busy = 0;
  for (int cpu : allowed) {
    auto was = before.find(cpu), is = after.find(cpu);
    if (was == before.end() || is == after.end()) continue;
    // Ticks gained in all less those gained idle: 6 in all with 4 idle is 2 busy.
    double busy = (is->second.second - was->second.second) - (is->second.first - was->second.first);
    if (!best || busy < best_busy || (busy == best_busy && cpu > *best)) {
      best = cpu;
      best_busy = busy;
    }
  }
  return best;
}

int choose_cpu() {
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (cpu_allowed(cpu)) allowed.push_back(cpu);
  std::string before = read_stat();
  // The kernel counts in hundredths of a second: a few of them tell a busy CPU.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // An unreadable /proc/stat gives two empty texts and so no CPU; then the current CPU serves,
  // next the first allowed one, and 0 last.
  if (std::optional<int> cpu = least_busy_cpu(before, read_stat(), allowed)) return *cpu;
  int current = sched_getcpu();
  return current >= 0 ? current : allowed.empty() ? 0 : allowed.front();
}

}  // namespace opcost_compare
