// The settings and camera list survive a kill at any moment: a child process
// saves them in a loop the way the close sequence does and is killed with
// SIGKILL after a random delay. Each file must then hold exactly the state
// after some whole key write of that sequence, the two files must agree on
// that point, and temporary files must not pile up: a kill can leave one,
// and the next save clears it once it is old enough to be nobody's.
//
// ORVIKA_KILL_TRIALS sets the number of kills: 300 by default to keep the
// suite quick, 1000 in the full run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cam_list.h"
#include "core/profile.h"
#include "temp_dir.h"

namespace orvika {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int kLastSlotSaved = 100;
constexpr int kGenerationsPerTrial = 1000;  // numbering room; a trial reaches a few

// One save of the close sequence: the ten settings and the camera list.
struct Generation {
  std::vector<std::pair<std::string, std::string>> settings;  // key, value as written
  std::vector<std::string> urls;
  std::vector<std::string> names;
};

// Values differ from one generation to the next in content and length, and
// the list shrinks and grows so that key deletions happen too.
Generation MakeGeneration(int g) {
  Generation gen;
  gen.settings = {
      {"WindowWidth", std::to_string(300 + g)},
      {"WindowHeight", std::to_string(200 + g % 977)},
      {"WindowPosY", std::to_string(-g)},
      {"WindowPosX", std::to_string(g * 7)},
      {"CURRENT_CAM", std::to_string(g % 50 - 2)},
      {"LANG", g % 2 ? "RUS" : "ENG"},
      {"IntervalInMs", std::to_string((g % 4) * 1000)},
      {"BroadcastingEnable", g % 3 ? "1" : "0"},
      {"HttpPort", std::to_string(8000 + g % 1000)},
      {"HttpImageName", "image" + std::string(g % 5, 'x') + std::to_string(g) + ".jpg"},
  };
  const int count = 50 - g % 3;
  for (int i = 0; i < count; ++i) {
    gen.urls.push_back("http://127.0.0.1:" + std::to_string(8000 + i) + "/snap" +
                       std::string((g + i) % 9, 'p') + ".jpg?g=" + std::to_string(g));
    gen.names.push_back(
        (g + i) % 11 == 0 ? "" : "Камера " + std::to_string(i) + " #" + std::to_string(g));
  }
  return gen;
}

// The writes the child makes, as the close sequence makes them.
void SaveGeneration(Profile& ini, const fs::path& lst, const Generation& gen) {
  for (const auto& [key, value] : gen.settings) {
    ini.WriteString("Main", key, value);
  }
  CamList cams;
  for (size_t i = 0; i < gen.urls.size(); ++i)
    cams.Add(gen.urls[i], gen.names[i]);
  cams.Save(lst);
}

// The state both files are expected to hold: "ini:KEY" / "lst:KEY" -> value.
using State = std::map<std::string, std::string>;

// One key write or deletion, in the order the child makes them.
struct Op {
  std::string key;
  std::optional<std::string> value;  // nullopt deletes
};

std::vector<Op> OpsOf(const Generation& gen) {
  std::vector<Op> ops;
  for (const auto& [key, value] : gen.settings) {
    ops.push_back({"ini:" + key, value});
  }
  for (int slot = 0; slot <= kLastSlotSaved; ++slot) {
    const auto i = static_cast<size_t>(slot);
    const std::string url = "lst:URL" + std::to_string(slot);
    const std::string txt = "lst:TXT" + std::to_string(slot);
    if (i < gen.urls.size()) {
      ops.push_back({url, gen.urls[i]});
      ops.push_back({txt, gen.names[i]});
    } else {
      ops.push_back({url, std::nullopt});
      ops.push_back({txt, std::nullopt});
    }
  }
  return ops;
}

// A line the first save must keep through every later one.
constexpr std::string_view kComment = "; kept by every write";

// Reads one file strictly: the comment, one section header, then KEY=VALUE
// lines with unique keys, every line ending in LF. Anything else is damage.
bool ParseInto(const fs::path& file, std::string_view prefix, std::string_view section,
               State& state, std::string& error) {
  const std::string text = ReadFile(file);
  if (text.empty() || text.back() != '\n') {
    error = file.string() + ": empty or cut short";
    return false;
  }
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (line_no == 1) {
      if (line != kComment) {
        error = file.string() + ": comment line lost";
        return false;
      }
      continue;
    }
    if (line_no == 2) {
      if (line != "[" + std::string(section) + "]") {
        error = file.string() + ": section header damaged";
        return false;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      error = file.string() + ": damaged line " + std::string(line);
      return false;
    }
    const std::string key = std::string(prefix) + std::string(line.substr(0, eq));
    if (!state.emplace(key, std::string(line.substr(eq + 1))).second) {
      error = file.string() + ": key twice: " + key;
      return false;
    }
  }
  return true;
}

// Tracks a model state against an observed one, counting the keys on which
// they differ so that each applied write costs only a lookup.
class Matcher {
 public:
  Matcher(State model, const State& observed) : model_(std::move(model)), observed_(observed) {
    std::set<std::string> keys;
    for (const auto& [k, v] : model_)
      keys.insert(k);
    for (const auto& [k, v] : observed_)
      keys.insert(k);
    for (const std::string& k : keys) {
      if (!Same(k))
        ++differences_;
    }
  }

  void Apply(const Op& op) {
    const bool was = Same(op.key);
    if (op.value)
      model_[op.key] = *op.value;
    else
      model_.erase(op.key);
    const bool is = Same(op.key);
    differences_ += static_cast<int>(was) - static_cast<int>(is);
  }

  bool Matches() const { return differences_ == 0; }

 private:
  bool Same(const std::string& key) const {
    const auto m = model_.find(key);
    const auto o = observed_.find(key);
    if (m == model_.end() || o == observed_.end())
      return m == model_.end() && o == observed_.end();
    return m->second == o->second;
  }

  State model_;
  const State& observed_;
  int differences_ = 0;
};

int TrialCount() {
  const char* env = std::getenv("ORVIKA_KILL_TRIALS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 300;
}

// Names in dir other than the two files.
std::vector<std::string> Strays(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "orvika.ini" && name != "orvika.lst")
      names.push_back(name);
  }
  return names;
}

// Moves a file's modification time back by the given age.
void Age(const fs::path& file, std::chrono::seconds age) {
  fs::last_write_time(file, fs::last_write_time(file) - age);
}

[[noreturn]] void RunChild(const fs::path& ini_path, const fs::path& lst_path, int first,
                           int ready_fd) {
  // Bounded, in case the parent never comes to kill it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Profile ini(ini_path);
  // The parent's random delay starts now, so that it measures writing time
  // rather than how soon a loaded machine schedules the child.
  const char go = 1;
  if (::write(ready_fd, &go, 1) != 1)
    ::_exit(4);
  try {
    for (int g = first; std::chrono::steady_clock::now() < deadline; ++g) {
      SaveGeneration(ini, lst_path, MakeGeneration(g));
    }
  } catch (...) {
    ::_exit(3);
  }
  ::_exit(2);
}

TEST(SettingsKill, EveryKillLeavesWholeWritesAndFewTempFiles) {
  TempDir dir;
  const fs::path ini_path = dir / "orvika.ini";
  const fs::path lst_path = dir / "orvika.lst";
  WriteFile(ini_path, std::string(kComment) + "\n[Main]\n");
  WriteFile(lst_path, std::string(kComment) + "\n[1]\n");
  {
    Profile ini(ini_path);
    SaveGeneration(ini, lst_path, MakeGeneration(0));
  }
  EXPECT_TRUE(Strays(dir.path()).empty()) << "a normal save left temporary files";

  State previous;
  std::string error;
  ASSERT_TRUE(ParseInto(ini_path, "ini:", "Main", previous, error) &&
              ParseInto(lst_path, "lst:", "1", previous, error))
      << error;

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  const int trials = TrialCount();
  int unchanged = 0;
  size_t leftovers = 0;
  for (int trial = 1; trial <= trials; ++trial) {
    const int first = trial * kGenerationsPerTrial;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      RunChild(ini_path, lst_path, first, ready[1]);
    }
    ::close(ready[1]);
    char go = 0;
    const bool started = ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(started) << "trial " << trial << ": the child did not start";

    const timespec pause{0, delay_us(random) * 1000L};
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "trial " << trial << ": the child ended by itself, status " << status;

    State observed;
    ASSERT_TRUE(ParseInto(ini_path, "ini:", "Main", observed, error) &&
                ParseInto(lst_path, "lst:", "1", observed, error))
        << "trial " << trial << ": " << error;

    // Replay the child's writes from the state before this trial until the
    // model equals what is on disk: it must be a state the sequence passes through.
    Matcher matcher(previous, observed);
    bool found = matcher.Matches();
    if (found)
      ++unchanged;
    for (int g = first; !found && g < first + kGenerationsPerTrial; ++g) {
      for (const Op& op : OpsOf(MakeGeneration(g))) {
        matcher.Apply(op);
        if (matcher.Matches()) {
          found = true;
          break;
        }
      }
    }
    ASSERT_TRUE(found) << "trial " << trial
                       << ": the files hold no state the sequence of writes passes through";
    previous = std::move(observed);

    // What a kill can leave: only the writer's own temporary files.
    const std::vector<std::string> strays = Strays(dir.path());
    for (const std::string& name : strays) {
      ASSERT_TRUE(name.starts_with(".orvika.ini.") || name.starts_with(".orvika.lst."))
          << "trial " << trial << ": unexpected file " << name;
    }
    leftovers = strays.size();
  }
  std::cout << trials << " kills, " << unchanged << " before the first write landed, " << leftovers
            << " temporary files left\n";

  // Once they are old, the next save clears what the kills left, and saves
  // normally leave nothing of their own.
  for (const std::string& name : Strays(dir.path())) {
    Age(dir / name, std::chrono::minutes(2));
  }
  {
    Profile ini(ini_path);
    SaveGeneration(ini, lst_path, MakeGeneration(1));
  }
  EXPECT_TRUE(Strays(dir.path()).empty());
}

TEST(SettingsKill, OnlyOldTemporaryFilesOfTheSameFileAreCleared) {
  TempDir dir;
  const fs::path ini_path = dir / "orvika.ini";
  const struct {
    const char* name;
    bool old;
    bool cleared;
  } cases[] = {
      {".orvika.ini.a1B2c3", true, true},
      {".orvika.ini.Zz9yY8", false, false},  // another writer may be busy with it
      {".orvika.ini.a1B2c", true, false},    // not a name the writer makes
      {".orvika.ini.a1B2c3d", true, false},
      {".orvika.ini.a1-2c3", true, false},
      {"orvika.ini.a1B2c3", true, false},
      {".orvika.lst.a1B2c3", true, false},  // the camera list's writer clears it
      {".orvika.ini.bak123", true, true},   // the same shape is all there is to go by
  };
  for (const auto& c : cases) {
    WriteFile(dir / c.name, "stale");
    if (c.old)
      Age(dir / c.name, std::chrono::minutes(2));
  }
  fs::create_directory(dir / ".orvika.ini.dir123");
  Age(dir / ".orvika.ini.dir123", std::chrono::minutes(2));

  Profile ini(ini_path);
  ini.WriteInteger("Main", "HttpPort", 8084);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.name), !c.cleared) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir / ".orvika.ini.dir123")) << "only files are removed";

  // Once per object: a file that turns old later stays until the next one.
  WriteFile(dir / ".orvika.ini.later1", "stale");
  Age(dir / ".orvika.ini.later1", std::chrono::minutes(2));
  ini.WriteInteger("Main", "HttpPort", 8085);
  EXPECT_TRUE(fs::exists(dir / ".orvika.ini.later1"));
  Profile(ini_path).WriteInteger("Main", "HttpPort", 8086);
  EXPECT_FALSE(fs::exists(dir / ".orvika.ini.later1"));
}

}  // namespace
}  // namespace orvika
