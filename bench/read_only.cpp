// Reads standard input as overlaps does and prints how many rectangles were
// stored, without counting: the benchmark's baseline.

#include <unistd.h>

#include <cstdio>

#include "read/reader.hpp"

int main() {
    share_one_malloc_arena();
    workers w(available_cpus());
    fd_source in(STDIN_FILENO);
    const input_rectangles r = read_rectangles(in, w);
    std::printf("%zu\n", r.t.stored());
    return 0;
}
