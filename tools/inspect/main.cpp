#include <cstdio>
int main(int argc, char** argv) { std::printf("inspect-image: not built yet\n"); return 0; }
