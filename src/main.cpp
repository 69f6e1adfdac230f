// Placeholder entry point; the command line arrives with the command tree.
#include <cstdio>

int main() {
  std::puts("otk 0.1.0");
  return 0;
}
