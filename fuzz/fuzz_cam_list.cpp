// Loading a camera list from arbitrary file bytes, then saving and loading it
// again. The load must give the file's non-empty slots in order; the save
// must write the first 101 cameras so that they load back (cleaned by the
// read rules), delete the rest of slots 0..100 and leave slots 101..1000
// alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cam_list.h"
#include "core/profile.h"
#include "fuzz_support.h"
#include "ini_model.h"

namespace {

using orvika::fuzz::Show;
using Cameras = std::vector<std::pair<std::string, std::string>>;  // URL, name

struct Slot {
  std::optional<std::string> url;
  std::optional<std::string> name;
};

// Every slot 0..1000 as the model reads it from text, with the number of
// lines each of its keys has.
struct Slots {
  std::vector<Slot> slot = std::vector<Slot>(1001);
  std::vector<size_t> url_lines = std::vector<size_t>(1001);
  std::vector<size_t> name_lines = std::vector<size_t>(1001);
};

Slots ModelSlots(std::string_view text) {
  Slots slots;
  for (const auto& [key, values] : orvika::fuzz::SectionValues(text, "1")) {
    if (key.size() < 4 || (key.compare(0, 3, "url") != 0 && key.compare(0, 3, "txt") != 0))
      continue;
    const std::string digits = key.substr(3);
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      continue;
    }
    const int n = std::stoi(digits);
    if (n > 1000)
      continue;
    const bool url = key[0] == 'u';
    (url ? slots.slot[n].url : slots.slot[n].name) = values.front();
    (url ? slots.url_lines[n] : slots.name_lines[n]) = values.size();
  }
  return slots;
}

Cameras Loaded(const orvika::CamList& list) {
  Cameras cams;
  for (size_t i = 0; i < list.CamURLs().size(); ++i)
    cams.emplace_back(list.CamURLs()[i], list.CamNames()[i]);
  return cams;
}

std::string Describe(const Cameras& cams) {
  std::string out;
  for (const auto& [url, name] : cams)
    out += "  " + Show(url) + " " + Show(name) + "\n";
  return out;
}

std::string OneLine(std::string value) {
  std::replace(value.begin(), value.end(), '\r', ' ');
  std::replace(value.begin(), value.end(), '\n', ' ');
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = fuzz::ScratchDir() / "cams.lst";
  fuzz::WriteWholeFile(file, text);
  fuzz::AgeFile(file);

  CamList list;
  list.Load(file);
  FUZZ_CHECK(list.CamURLs().size() == list.CamNames().size(), "lists differ in length");
  const Cameras first = Loaded(list);

  const Slots before = ModelSlots(text);
  Cameras want;
  for (const Slot& slot : before.slot) {
    if (slot.url && !slot.url->empty())
      want.emplace_back(*slot.url, slot.name.value_or(""));
  }
  FUZZ_CHECK(first == want, "load differs from the file's slots\nfile " + Show(text) + "\ngot\n" +
                                Describe(first) + "want\n" + Describe(want));

  try {
    list.Save(file);
  } catch (const ProfileWriteError& e) {
    FUZZ_CHECK(false, std::string("save failed: ") + e.what());
  }
  const std::string saved = fuzz::ReadWholeFile(file);
  const std::string context =
      "file  " + Show(text) + "\nsaved " + Show(saved) + "\nloaded\n" + Describe(first);

  // Saved slots hold the first cameras, in order, cleaned by the read rules.
  // Each slot after them up to 100 lost one line of each key: a hand-edited
  // file may repeat a key, and a delete removes only the first (the one
  // reads see), so a repeated slot comes back with its next value.
  const size_t written = std::min<size_t>(first.size(), 101);
  const Slots after = ModelSlots(saved);
  for (size_t i = 0; i < written; ++i) {
    const std::string want_url = fuzz::ModelClean(OneLine(first[i].first));
    const std::string want_name = fuzz::ModelClean(OneLine(first[i].second));
    FUZZ_CHECK(after.slot[i].url == want_url && after.slot[i].name == want_name,
               "slot " + std::to_string(i) + " does not hold camera " + std::to_string(i) + "\n" +
                   context);
  }
  for (size_t i = written; i <= 100; ++i) {
    FUZZ_CHECK(after.url_lines[i] == std::max<size_t>(before.url_lines[i], 1) - 1 &&
                   after.name_lines[i] == std::max<size_t>(before.name_lines[i], 1) - 1,
               "slot " + std::to_string(i) + " not deleted\n" + context);
  }
  for (size_t i = 101; i <= 1000; ++i) {
    FUZZ_CHECK(after.slot[i].url == before.slot[i].url &&
                   after.slot[i].name == before.slot[i].name &&
                   after.url_lines[i] == before.url_lines[i] &&
                   after.name_lines[i] == before.name_lines[i],
               "slot " + std::to_string(i) + " changed\n" + context);
  }

  fuzz::AgeFile(file);
  list.Load(file);
  Cameras want_again;
  for (const Slot& slot : after.slot) {
    if (slot.url && !slot.url->empty())
      want_again.emplace_back(*slot.url, slot.name.value_or(""));
  }
  const Cameras second = Loaded(list);
  FUZZ_CHECK(second == want_again, "round trip lost cameras\n" + context + "got\n" +
                                       Describe(second) + "want\n" + Describe(want_again));
  return 0;
}
