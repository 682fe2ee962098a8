// Arbitrary bytes read in parts on several threads: the reader must build
// exactly the tables that the reference reader does, whatever the number of
// threads, the size of the parts, the way the source splits its bytes and
// whether it can be read at any offset.
//
// The first three bytes choose how the rest, the text, is read:
//   byte 0           threads, 2 to 9
//   byte 1           bytes of a part, 8 to 263
//   byte 2 bits 0-5  bytes per read from the source, 1 to 64
//   byte 2 bit 6     the source is seekable, as a regular file is
//   byte 2 bit 7     the source pauses after every read, as a pipe may
// and reading goes on in parts right after the count.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "read/byte_source.hpp"
#include "read/reader.hpp"
#include "reference.hpp"
#include "string_source.hpp"
#include "support/threads.hpp"

namespace {

// One set of threads for each count, started once and kept for every input.
workers& pool(unsigned threads) {
    static workers pools[] = {workers(2), workers(3), workers(4), workers(5),
                              workers(6), workers(7), workers(8), workers(9)};
    return pools[threads - 2];
}

bool same(const column& got, const column& want) {
    return std::equal(got.begin(), got.end(), want.begin(), want.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned threads = 2 + data[0] % 8u;
    read_options o;
    o.first_bytes = 0;
    o.part_bytes = 8 + std::size_t{data[1]};
    const std::size_t chunk = 1 + data[2] % 64u;
    const bool seekable = (data[2] & 0x40) != 0, pauses = (data[2] & 0x80) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const input_rectangles want = reference::read(text);
    string_source in(text, chunk, seekable, pauses);
    const input_rectangles got = read_rectangles(in, pool(threads), o);
    if (got.k != want.k || !same(got.t.a, want.t.a) || !same(got.t.b, want.t.b) ||
        !same(got.t.c, want.t.c) || !same(got.t.d, want.t.d))
        std::abort();
    return 0;
}
