// Arbitrary bytes as standard input: the reader must build exactly the
// tables that the reference reader does, however the bytes are split.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "read/reader.hpp"
#include "reference.hpp"
#include "string_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const input_rectangles want = reference::read(text);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, size + 1}) {
        string_source in(text, chunk);
        const input_rectangles got = read_rectangles(in);
        if (got.k != want.k || got.t.a != want.t.a || got.t.b != want.t.b || got.t.c != want.t.c ||
            got.t.d != want.t.d)
            std::abort();
    }
    return 0;
}
