#include "read/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "read/byte_source.hpp"
#include "reference.hpp"
#include "string_source.hpp"

namespace {

using rect = std::array<std::int32_t, 4>;

std::vector<rect> rects(const tables& t) {
    std::vector<rect> out;
    for (std::size_t i = 0; i < t.stored(); ++i) out.push_back({t.a[i], t.b[i], t.c[i], t.d[i]});
    return out;
}

input_rectangles read_text(const std::string& text, std::size_t chunk = 1 << 20) {
    string_source in(text, chunk);
    return read_rectangles(in);
}

struct read_case {
    const char* name;
    std::string input;
    std::int32_t k;
    std::vector<rect> stored;
};

const read_case read_cases[] = {
    {"empty", "", 0, {}},
    {"only_space", " \t\n\v\f\r", 0, {}},
    {"letter_first", "x 1 0 0 1 1", 0, {}},
    {"zero_count", "0 1 2 3 4", 0, {}},
    {"negative_count", "-3 1 2 3 4", -3, {}},
    {"one", "1 1 2 3 4", 1, {{1, 2, 3, 4}}},
    {"lines_and_tabs", "2\r\n0\t0 1\v1\f\n 5 6\n7 8\n", 2, {{0, 0, 1, 1}, {5, 6, 7, 8}}},
    {"signs_and_zeros", "1 +007 -0 -12 +0", 1, {{7, 0, -12, 0}}},
    {"extremes",
     "1 -2147483648 2147483647 -2147483647 0",
     1,
     {{-2147483648, 2147483647, -2147483647, 0}}},
    {"trailing_tokens_ignored", "1 1 2 3 4 5 6 x", 1, {{1, 2, 3, 4}}},
    // a failure leaves the rest of the rectangle zero and stops reading
    {"short_rectangle", "3 1 1 2 2 9", 3, {{1, 1, 2, 2}, {9, 0, 0, 0}}},
    {"letter_mid_rectangle", "2 0 0 5 5 7 x 8 9", 2, {{0, 0, 5, 5}, {7, 0, 0, 0}}},
    {"letter_before_rectangle", "2 0 0 5 5 x 1 1 1 1", 2, {{0, 0, 5, 5}}},
    {"digits_then_letter", "1 12a 3 4 5", 1, {{12, 0, 0, 0}}},
    {"point_stops", "1 3.5 1 1 1", 1, {{3, 0, 0, 0}}},
    {"lone_sign", "1 1 - 2 3", 1, {{1, 0, 0, 0}}},
    {"double_sign", "1 1 +-2 3 4", 1, {{1, 0, 0, 0}}},
    {"sign_then_space", "1 1 + 2 3 4", 1, {{1, 0, 0, 0}}},
    {"too_big", "1 1 2147483648 3 4", 1, {{1, 0, 0, 0}}},
    {"too_small", "1 -2147483649 2 3 4", 1, {}},
    {"huge_count_fails", "99999999999 1 2 3 4", 0, {}},
    {"long_leading_zeros", "1 " + std::string(100000, '0') + "5 1 1 1", 1, {{5, 1, 1, 1}}},
    {"long_overflow", "1 1 " + std::string(100000, '9') + " 1 1", 1, {{1, 0, 0, 0}}},
    {"nul_byte", std::string("1 1 2\0 3 4", 10), 1, {{1, 2, 0, 0}}},
};

TEST(Reader, FollowsTheTokenRules) {
    for (const read_case& c : read_cases) {
        SCOPED_TRACE(c.name);
        // Tiny chunks split every token across refills.
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
            const input_rectangles r = read_text(c.input, chunk);
            EXPECT_EQ(r.k, c.k) << "chunk " << chunk;
            EXPECT_EQ(rects(r.t), c.stored) << "chunk " << chunk;
        }
    }
}

TEST(Reader, StoresNothingForAHugeCountWithoutRectangles) {
    const input_rectangles r = read_text("2147483647");
    EXPECT_EQ(r.k, 2147483647);
    EXPECT_EQ(r.t.stored(), 0u);
    EXPECT_EQ(r.unread(), 2147483647);
}

// Random byte strings over an alphabet that makes tokens, near-tokens and
// 32-bit boundaries likely, against the reference reader.
TEST(Reader, MatchesReferenceOnRandomInput) {
    const std::vector<std::string> pieces = {
        " ",          "\n",         "\t",          "\r",          "\v",
        "\f",         "+",          "-",           "0",           "1",
        "7",          "9",          "x",           ".",           std::string(1, '\0'),
        "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
        "000",        "5 "};
    std::mt19937 rng(20261222);
    for (int round = 0; round < 3000; ++round) {
        std::string text = std::to_string(rng() % 6) + " ";
        const std::size_t n = rng() % 40;
        for (std::size_t p = 0; p < n; ++p) text += pieces[rng() % pieces.size()];
        const input_rectangles want = reference::read(text);
        const std::size_t chunk = round % 3 == 0 ? 1 : 1 + rng() % 16;
        const input_rectangles got = read_text(text, chunk);
        ASSERT_EQ(got.k, want.k) << "seed 20261222 round " << round << " input: " << text;
        ASSERT_EQ(rects(got.t), rects(want.t))
            << "seed 20261222 round " << round << " input: " << text;
    }
}

// Every token length the fast path takes and the ones just beyond it, with
// and without signs and leading zeros, at and across the 32-bit limits; each
// placed at every offset against every refill size, so that the token is cut
// at each of its positions. Against the reference reader.
TEST(Reader, ReadsEveryTokenLengthAcrossRefills) {
    std::vector<std::string> tokens;
    for (const std::string digits : {"7",
                                     "12",
                                     "305",
                                     "4096",
                                     "65536",
                                     "999999",
                                     "1000000",
                                     "12345678",
                                     "123456789",
                                     "1000000000",
                                     "2147483647",
                                     "2147483648",
                                     "4294967295",
                                     "9999999999",
                                     "21474836470",
                                     "123456789012",
                                     "0",
                                     "00",
                                     "0000000",
                                     "00000000",
                                     "000000000",
                                     "0000000000",
                                     "00000000000",
                                     "0002147483647",
                                     "0002147483648",
                                     "00000000012"})
        for (const char* sign : {"", "+", "-"}) tokens.push_back(sign + digits);
    for (const std::string& token : tokens)
        for (const char* after : {" 5 6 7", "x", ".5", "", "\n6\t7 8"}) {
            for (std::size_t lead = 0; lead < 9; ++lead) {
                const std::string text = "1" + std::string(lead + 1, ' ') + token + after;
                const input_rectangles want = reference::read(text);
                for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
                    const input_rectangles got = read_text(text, chunk);
                    ASSERT_EQ(rects(got.t), rects(want.t))
                        << "input '" << text << "' chunk " << chunk;
                }
            }
        }
}

// The reader in parts, against the one-thread reader: parts of a few bytes
// up to a few hundred, so that part boundaries fall at every position of
// every kind of token; from a seekable source (cut at fixed offsets, each
// thread reading its own) and from a stream (one thread reading ahead),
// served in reads of every size. A stream that pauses after every read has
// its parts handed on at once, cut after whatever byte may end a number.
enum class source_kind { file, stream, pausing_stream };
const source_kind every_source_kind[] = {source_kind::file, source_kind::stream,
                                         source_kind::pausing_stream};

std::string name_of(source_kind kind) {
    return kind == source_kind::file     ? "seekable"
           : kind == source_kind::stream ? "stream"
                                         : "pausing";
}

input_rectangles read_in_parts(const std::string& text, unsigned threads, std::size_t part_bytes,
                               std::size_t chunk, source_kind kind, std::size_t offset = 0) {
    workers w(threads);
    string_source in(text, chunk, kind == source_kind::file, kind == source_kind::pausing_stream);
    in.seek(offset);
    return read_rectangles(in, w, {.first_bytes = 0, .part_bytes = part_bytes});
}

void expect_same_input(const input_rectangles& got, const input_rectangles& want,
                       const std::string& what) {
    ASSERT_EQ(got.k, want.k) << what;
    ASSERT_EQ(rects(got.t), rects(want.t)) << what;
}

TEST(Reader, ReadsInPartsAsOneThreadDoes) {
    for (const read_case& c : read_cases) {
        SCOPED_TRACE(c.name);
        const input_rectangles want = read_text(c.input);
        for (source_kind kind : every_source_kind)
            for (unsigned part_bytes : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 200u})
                for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
                    expect_same_input(read_in_parts(c.input, 3, part_bytes, chunk, kind), want,
                                      "part_bytes " + std::to_string(part_bytes) + " chunk " +
                                          std::to_string(chunk) + " " + name_of(kind));
    }
}

// Seeded inputs of many parts: abutting signed tokens, long runs of zeros,
// digits and whitespace across several parts, failures of every kind at
// any place, counts smaller and larger than what follows.
TEST(Reader, ReadsRandomInputInPartsAsOneThreadDoes) {
    const std::vector<std::string> pieces = {" ",
                                             "\n",
                                             "\t ",
                                             "  ",
                                             "1",
                                             "-7",
                                             "+3",
                                             "12",
                                             "-2147483648",
                                             "2147483647",
                                             "0042",
                                             std::string(300, '0'),
                                             std::string(300, ' '),
                                             "x",
                                             "+",
                                             "-",
                                             "2147483648",
                                             "5 6 7 8 ",
                                             "1-2+3-4",
                                             "99999999999"};
    std::mt19937 rng(20261224);
    for (int round = 0; round < 600; ++round) {
        std::string text = std::to_string(rng() % 400) + " ";
        const std::size_t n = rng() % 200;
        for (std::size_t p = 0; p < n; ++p) {
            // Failures are rarer than tokens, so that most inputs read far.
            const std::size_t i = rng() % pieces.size();
            if ((pieces[i] == "x" || pieces[i] == "+" || pieces[i] == "-" ||
                 pieces[i] == "2147483648" || pieces[i] == "99999999999") &&
                rng() % 8 != 0)
                continue;
            text += pieces[i];
            if (rng() % 2) text += ' ';
        }
        const input_rectangles want = reference::read(text);
        const std::size_t part_bytes = 1 + rng() % 300, chunk = 1 + rng() % 100;
        const auto threads = static_cast<unsigned>(2 + rng() % 7);
        for (source_kind kind : every_source_kind)
            expect_same_input(read_in_parts(text, threads, part_bytes, chunk, kind), want,
                              "seed 20261224 round " + std::to_string(round) + " " + name_of(kind) +
                                  " input: " + text);
    }
}

// A file whose offset has moved on is read from where it stands.
TEST(Reader, ReadsASeekableSourceFromItsOffset) {
    std::mt19937 rng(3);
    std::string text = "xx 3000\n";
    for (int i = 0; i < 12000; ++i)
        text += std::to_string(static_cast<std::int32_t>(rng() % 2001) - 1000) + " ";
    const input_rectangles want = reference::read(text.substr(3));
    for (unsigned part_bytes : {16u, 100u, 1000u})
        expect_same_input(read_in_parts(text, 4, part_bytes, 1 << 20, source_kind::file, 3), want,
                          "part_bytes " + std::to_string(part_bytes));
}

// Enough input to cross the reader's own buffer many times, and for the
// tables to grow past the size from which they are moved rather than copied
// while threads write to them.
TEST(Reader, ReadsLargeInputAcrossBufferBoundaries) {
    std::mt19937 rng(7);
    std::string text = "300000\n";
    for (int i = 0; i < 1200000; ++i) {
        text += std::to_string(static_cast<std::int32_t>(rng()));
        text += i % 4 == 3 ? "\n" : " ";
    }
    const input_rectangles want = reference::read(text);
    const input_rectangles got = read_text(text);
    ASSERT_EQ(got.t.stored(), 300000u);
    EXPECT_EQ(rects(got.t), rects(want.t));
    // And in parts of the size the program uses past the first bytes, and
    // in smaller ones, so that more of them wait for the tables to grow.
    for (std::size_t part_bytes : {std::size_t{256} << 10, std::size_t{4} << 10})
        for (bool seekable : {false, true}) {
            workers w(7);
            string_source in(text, 1 << 16, seekable);
            expect_same_input(
                read_rectangles(in, w, {.first_bytes = 1 << 16, .part_bytes = part_bytes}), want,
                std::string(seekable ? "seekable" : "stream") + " part_bytes " +
                    std::to_string(part_bytes));
        }
}

}  // namespace
