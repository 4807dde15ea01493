#pragma once
// Threads of ours carry a name, so `top -H`, a debugger and every log line
// tell them apart. The kernel keeps the first 15 bytes of a name.

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace orvika {

// Names the calling thread for the kernel and for the log.
void NameThisThread(std::string_view name);
// Names the calling thread for the log only: the main thread's kernel name
// is the process's, which tools such as pkill look for.
void LabelThisThread(std::string_view name);
// The calling thread's name: the one given above, else the kernel's.
const std::string& ThisThreadName();

// A thread that runs body under name.
template <typename Body>
std::thread StartThread(std::string name, Body&& body) {
  return std::thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
    NameThisThread(name);
    body();
  });
}

}  // namespace orvika
