// Placeholder until the terminal record lands.
#include <cstdio>
int main() { std::puts("vtdump: not built yet"); return 0; }
