// libFuzzer entry point: every input goes through the data file reader, and
// any broken promise (see data_file_check.hpp) stops the run with the input
// saved as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "data_file_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tesselka::InputCheck check =
      tesselka::check_data_file_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!check.fault.empty()) {
    std::fprintf(stderr, "\ndata file fuzzer: %s\n", check.fault.c_str());
    std::abort();
  }
  return 0;
}
