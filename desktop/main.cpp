// Process entry of Quorvane.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::puts("quorvane " QUORVANE_VERSION);
    return 0;
  }
  std::puts("Quorvane " QUORVANE_VERSION);
  return 0;
}
