// libFuzzer entry point for the image encoders: every input becomes a
// picture (encoder_test_picture), which
// goes through every encoder and back through Qt's readers; any broken
// promise (see image_encoder_check.hpp) stops the run with the input saved
// as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image_encoder_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string fault = tesselka::check_image_encoders(tesselka::encoder_test_picture(bytes));
  if (!fault.empty()) {
    std::fprintf(stderr, "\nimage encoder fuzzer: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
