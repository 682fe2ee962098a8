// The pair lists: the engine's lister on tables, and the library's pairs,
// pairs_between and list_pairs, against pairs found by asking about every
// pair, and against the counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "box_reference.hpp"
#include "count/count_each.hpp"
#include "count/pair_keys.hpp"
#include "count/pair_list.hpp"
#include "count/strip_list.hpp"
#include "overlaps/overlaps.hpp"

namespace {

using box_reference::options_of;
using overlaps::box;
using overlaps::nan_policy;
using overlaps::pair;
using overlaps::topology;

// Every pair by asking about every pair, in lexicographic order.
template <class T>
std::vector<pair> pairwise(const std::vector<box<T>>& s, topology top) {
    std::vector<pair> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t j = i + 1; j < s.size(); ++j)
            if (box_reference::meets(s[i], s[j], top == topology::half_open))
                out.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
    return out;
}
template <class T>
std::vector<pair> pairwise_between(const std::vector<box<T>>& s, const std::vector<box<T>>& r,
                                   topology top) {
    std::vector<pair> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t j = 0; j < r.size(); ++j)
            if (box_reference::meets(s[i], r[j], top == topology::half_open))
                out.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
    return out;
}

// What list_pairs hands over, in blocks of at most block_size, joined; the
// blocks must be non-empty and no larger.
template <class List>
std::vector<pair> joined(List&& list, std::size_t block_size) {
    std::vector<pair> all;
    const bool complete = list([&](std::span<const pair> block) {
        EXPECT_FALSE(block.empty());
        EXPECT_LE(block.size(), block_size);
        all.insert(all.end(), block.begin(), block.end());
        return true;
    });
    EXPECT_TRUE(complete);
    return all;
}

// The pairs as two rows, every first index then every second.
std::vector<std::int64_t> rows_of(const std::vector<pair>& pairs) {
    std::vector<std::int64_t> rows(2 * pairs.size());
    for (std::size_t t = 0; t < pairs.size(); ++t)
        rows[t] = pairs[t].first, rows[pairs.size() + t] = pairs[t].second;
    return rows;
}
template <class F>
std::vector<std::int64_t> rows_of_call(std::size_t k, F into) {
    std::vector<std::int64_t> rows(2 * k, -1);
    into(std::span<std::int64_t>(rows));
    return rows;
}

// The rows a call writes into the slots it asks for, which it must ask for
// once.
template <class F>
std::vector<std::int64_t> rows_made_by(F into) {
    std::vector<std::int64_t> rows;
    int asked = 0;
    into([&](std::size_t k) {
        ++asked;
        rows.assign(2 * k, -1);
        return std::span<std::int64_t>(rows);
    });
    EXPECT_EQ(asked, 1);
    return rows;
}

// Every block of a stream, joined; each non-empty, and none after the end.
std::vector<pair> streamed(overlaps::pair_stream stream) {
    std::vector<pair> all;
    for (std::span<const pair> block = stream.next(); !block.empty(); block = stream.next())
        all.insert(all.end(), block.begin(), block.end());
    EXPECT_TRUE(stream.next().empty());
    return all;
}

// Every listing, self and between, whole and in blocks, both topologies,
// against the pairwise lists and the counts.
template <class T>
void expect_small_sets_match(const std::vector<T>& pool, nan_policy nan = nan_policy::raise) {
    std::mt19937_64 rng(pool.size());
    for (int round = 0; round < 300; ++round) {
        const auto s = box_reference::random_boxes(rng, pool, rng() % 90, true);
        const auto r = box_reference::random_boxes(rng, pool, rng() % 50, true);
        for (const topology top : {topology::closed, topology::half_open}) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " half_open " << (top == topology::half_open));
            const overlaps::options opts = options_of(round % 3 == 0 ? 1 : 7, top, nan);
            const auto want = pairwise(s, top), want_between = pairwise_between(s, r, top);
            ASSERT_EQ(overlaps::pairs(s, opts), want);
            ASSERT_EQ(overlaps::pairs_between(s, r, opts), want_between);
            ASSERT_EQ(static_cast<std::int64_t>(want.size()), overlaps::count_pairs(s, opts));
            ASSERT_EQ(rows_of(want), rows_of_call(want.size(), [&](std::span<std::int64_t> out) {
                          overlaps::pairs_into(s, out, opts);
                      }));
            ASSERT_EQ(rows_of(want_between),
                      rows_of_call(want_between.size(), [&](std::span<std::int64_t> out) {
                          overlaps::pairs_between_into(s, r, out, opts);
                      }));
            ASSERT_EQ(rows_of(want), rows_made_by([&](const overlaps::pair_slots& slots) {
                          overlaps::pairs_into(s, slots, opts);
                      }));
            ASSERT_EQ(rows_of(want_between), rows_made_by([&](const overlaps::pair_slots& slots) {
                          overlaps::pairs_between_into(s, r, slots, opts);
                      }));
            ASSERT_EQ(streamed(overlaps::stream_pairs(s, opts)), want);
            ASSERT_EQ(streamed(overlaps::stream_pairs_between(s, r, opts)), want_between);
            const std::size_t block = round % 2 ? 1 : 5;
            ASSERT_EQ(joined([&](auto sink) { return overlaps::list_pairs(s, sink, opts, block); },
                             block),
                      want);
            ASSERT_EQ(joined(
                          [&](auto sink) {
                              return overlaps::list_pairs_between(s, r, sink, opts, block);
                          },
                          block),
                      want_between);
        }
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

TEST(Pairs, SmallSetsMatchPairwise) {
    expect_small_sets_match<double>({-inf, -1.5, -1, -0.0, 0.0, 0.1, 1, 2.5, inf});
    expect_small_sets_match<double>({-1, -0.0, 0, 1, 2, nan}, nan_policy::empty);
    expect_small_sets_match<std::int64_t>({i64_min, -4294967296, -1, 0, 1, 4294967296, i64_max});
    expect_small_sets_match<std::int32_t>({i32_min, -1, 0, 1, 5, i32_max - 1, i32_max});
}

// The lister on tables, for first indices in any range: the pairwise keys
// of that range, alone and between, with empty rectangles among the others.
TEST(PairLister, EveryRangeOfFirstIndices) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 2000; ++round) {
        tables t;
        const std::size_t n = rng() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = [&] { return static_cast<std::int32_t>(rng() % 7) - 3; };
            t.a.push_back(v()), t.b.push_back(v()), t.c.push_back(v()), t.d.push_back(v());
        }
        const bool between = round % 2;
        const std::size_t split = between ? rng() % (n + 1) : 0;
        const std::vector<std::uint64_t> all = list_pairs_pairwise(t, between, split);
        const pair_lister lister(t, between, split);
        const auto strips = strip_lister::make(
            t, between, split, [&] { return all.size(); }, one_thread(), true);
        const std::size_t firsts = lister.firsts();
        ASSERT_EQ(strips->firsts(), firsts);
        const std::size_t lo = rng() % (firsts + 1), hi = lo + rng() % (firsts - lo + 1);
        std::vector<std::uint64_t> want;
        for (const std::uint64_t key : all)
            if (key >> 32 >= lo && key >> 32 < hi) want.push_back(key);
        std::vector<std::uint64_t> scratch(want.size()), got(want.size()), in_strips(want.size());
        got.resize(lister.list(lo, hi, scratch, got));
        in_strips.resize(strips->list(lo, hi, scratch, in_strips));
        ASSERT_EQ(got, want) << "round " << round << " between " << between << " split " << split
                             << " range " << lo << " to " << hi;
        ASSERT_EQ(in_strips, want) << "round " << round;
        ASSERT_EQ(strips->count(), all.size()) << "round " << round;
    }
}

// The keys of several writers, sorted: as std::sort sorts them, for few
// keys to each first index and for many (runs sorted by their second
// indices), second indices small and up to 2^32 - 1, on 1 and 7 threads,
// the writers' blocks dealt from the caller's scratch and from the pool's
// own slabs (where there are enough of them, from several 2 MiB stretches).
TEST(PairKeys, SortedAsStdSortSortsThem) {
    std::mt19937_64 rng(17);
    workers seven(7);
    struct shape {
        std::size_t lo, hi, keys;
        std::uint64_t seconds;
    };
    for (const shape& sh :
         {shape{0, 90, 50, 100}, shape{1000, 101000, 300000, 200000}, shape{5, 205, 100000, 1000},
          shape{0, 3, 50000, std::uint64_t{1} << 32}, shape{70, 9000, 400000, 1u << 20},
          shape{0, 2000000, 1300000, 1u << 31}}) {
        SCOPED_TRACE(testing::Message() << "firsts " << sh.lo << " to " << sh.hi);
        std::vector<std::uint64_t> scratch(sh.keys), want;
        for (workers* w : {&one_thread(), &seven})
            for (const bool own : {false, true}) {
                key_pool pool(own ? std::span<std::uint64_t>() : std::span(scratch), 3,
                              own ? sh.keys : 0);
                std::vector<std::unique_ptr<key_writer>> writers(3);
                for (auto& k : writers) k = std::make_unique<key_writer>(pool);
                want.clear();
                for (std::size_t t = 0; t < sh.keys; ++t) {
                    // Half the keys on a tenth of the first indices.
                    const std::size_t span = sh.hi - sh.lo, on = t % 2 ? span : span / 10 + 1;
                    want.push_back(pair_key(sh.lo + rng() % on, rng() % sh.seconds));
                    writers[rng() % 3]->put(want.back());
                }
                std::sort(want.begin(), want.end());
                std::vector<std::uint64_t> got(sh.keys);
                ASSERT_EQ(sort_pair_keys(writers, sh.lo, sh.hi, got, *w), sh.keys);
                ASSERT_EQ(got, want) << w->size() << " threads, own blocks " << own;
            }
    }
}

// The strips on sets large enough for many strips and levels, of the
// shapes that test their parts: small boxes, sizes with a heavy tail (every
// level), long bars both ways, crowds of equal points, boxes that reach the
// ends of the range, empty ones: the same keys as the sweep, whole and for
// ranges of first indices, alone and between, on 1 and 7 threads.
TEST(StripLister, ListsWhatTheSweepLists) {
    std::mt19937_64 rng(5);
    const auto value = [&](std::int64_t lo, std::int64_t hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo + 1);
        return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % span));
    };
    const std::vector<std::string> shapes = {"small", "heavy", "bars", "points", "mixed"};
    workers seven(7);
    for (const std::string& shape : shapes) {
        tables t;
        const std::size_t n = 20000;
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t a = value(-100000, 100000), b = value(-100000, 100000), w = 0, h = 0;
            const double u = std::ldexp(static_cast<double>(rng() >> 11), -53);
            if (shape == "small") {
                w = value(0, 900), h = value(0, 900);
            } else if (shape == "heavy") {
                w = static_cast<std::int32_t>(std::pow(u, 6) * 300000),
                h = value(0, 1) == 0 ? w : 50;
            } else if (shape == "bars") {
                if (i % 2)
                    (w = 3, h = 150000);
                else
                    (w = 150000, h = 3);
            } else if (shape == "points") {
                a = value(0, 40), b = value(0, 40);
            } else {
                w = value(0, 2000), h = static_cast<std::int32_t>(std::pow(u, 4) * 200000);
                if (i % 997 == 0) (a = i32_min, w = i32_max);
                if (i % 1009 == 0) (b = value(0, 1000), h = -1);  // empty
            }
            const auto end = [](std::int32_t v, std::int32_t side) {
                return static_cast<std::int32_t>(
                    std::min<std::int64_t>(std::int64_t{v} + side, i32_max));
            };
            t.a.push_back(a), t.b.push_back(b), t.c.push_back(end(a, w)), t.d.push_back(end(b, h));
        }
        for (const bool between : {false, true}) {
            SCOPED_TRACE(testing::Message() << shape << " between " << between);
            const std::size_t split = between ? n / 3 : 0;
            const pair_lister sweep(t, between, split);
            const std::size_t firsts = sweep.firsts();
            std::vector<std::int64_t> counts(firsts);
            count_each(t, counts, between, seven);
            std::size_t k = 0;
            for (const std::int64_t c : counts) k += static_cast<std::size_t>(c);
            std::vector<std::uint64_t> want(between ? k : k / 2), scratch(want.size());
            ASSERT_EQ(sweep.list(0, firsts, scratch, want), want.size());
            for (workers* w : {&one_thread(), &seven}) {
                const auto strips = strip_lister::make(
                    t, between, split, [&] { return want.size(); }, *w, true);
                std::vector<std::uint64_t> got(want.size());
                got.resize(strips->list(0, firsts, scratch, got, *w));
                ASSERT_EQ(got, want) << w->size() << " threads";
                ASSERT_EQ(strips->count(*w), want.size()) << w->size() << " threads";
                std::vector<std::int64_t> firsts_of(firsts, 0), each_first(firsts, -1);
                std::vector<std::int64_t> ends_of(firsts, 0), each(firsts, -1);
                for (const std::uint64_t key : want) {
                    ++firsts_of[key >> 32], ++ends_of[key >> 32];
                    if (!between) ++ends_of[key & 0xffffffffu];
                }
                strips->count_each_first(each_first, *w);
                ASSERT_EQ(each_first, firsts_of) << w->size() << " threads";
                strips->count_each(each, *w);
                ASSERT_EQ(each, ends_of) << w->size() << " threads";
                // A range anywhere, one index, the last few: their cells
                // hold members among many others, or none.
                const std::size_t lo = rng() % firsts, hi = lo + rng() % (firsts - lo) + 1,
                                  one = rng() % firsts;
                for (const auto& [from, to] :
                     {std::pair{lo, hi}, std::pair{one, one + 1}, std::pair{firsts - 50, firsts}}) {
                    std::vector<std::uint64_t> part;
                    for (const std::uint64_t key : want)
                        if (key >> 32 >= from && key >> 32 < to) part.push_back(key);
                    got.resize(part.size());
                    got.resize(strips->list(from, to, scratch, got, *w));
                    ASSERT_EQ(got, part) << "first indices " << from << " to " << to;
                }
            }
        }
    }
}

// Large sets, where the sweep runs in many slabs of ranks and the blocks of
// list_pairs are many, with boxes that meet everything, long bars and
// points: the same list on 1, 2 and 7 threads; each index appears as often
// as count_each says; sampled boxes' pairs against the pairwise ones; in
// blocks of 1, a prime and many pairs, the whole list; the sink stops it.
TEST(Pairs, LargeSetsOnAnyThreadsMatchTheCounts) {
    std::mt19937_64 rng(11);
    std::vector<box<std::int32_t>> s = box_reference::spread_boxes(rng, 150000, 4000000, 9000);
    for (std::size_t i = 0; i < s.size(); i += 15000) s[i] = {-3000000, -3000000, 3000000, 1000};
    for (std::size_t i = 7; i < s.size(); i += 1500) {
        const auto at = static_cast<std::int32_t>(rng() % 4000000) - 2000000;
        s[i] = i % 2 ? box<std::int32_t>{at, -2000000, at + 1, 2000000}
                     : box<std::int32_t>{-2000000, at, 2000000, at};
    }
    for (std::size_t i = 3; i < s.size(); i += 50) s[i] = {7, 7, 7, 7};
    const std::vector<box<std::int32_t>> first(s.begin(), s.begin() + 50000),
        rest(s.begin() + 50000, s.end());

    const auto want = overlaps::pairs(s, options_of(1, topology::closed));
    const auto want_between = overlaps::pairs_between(first, rest, options_of(1, topology::closed));
    ASSERT_EQ(static_cast<std::int64_t>(want.size()), overlaps::count_pairs(s, 1));
    ASSERT_EQ(static_cast<std::int64_t>(want_between.size()),
              overlaps::count_pairs_between(first, rest, 1));
    for (const unsigned threads : {2u, 7u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(overlaps::pairs(s, options_of(threads, topology::closed)), want);
        EXPECT_EQ(overlaps::pairs_between(first, rest, options_of(threads, topology::closed)),
                  want_between);
    }

    std::vector<std::int64_t> seen(s.size(), 0), counts(s.size());
    for (const pair& p : want)
        ++seen[static_cast<std::size_t>(p.first)], ++seen[static_cast<std::size_t>(p.second)];
    overlaps::count_each(s, counts, 7);
    EXPECT_EQ(seen, counts);
    std::vector<std::int64_t> seen_first(first.size(), 0), seen_rest(rest.size(), 0),
        counts_first(first.size()), counts_rest(rest.size());
    for (const pair& p : want_between)
        ++seen_first[static_cast<std::size_t>(p.first)],
            ++seen_rest[static_cast<std::size_t>(p.second)];
    overlaps::count_each_between(first, rest, counts_first, 7);
    overlaps::count_each_between(rest, first, counts_rest, 7);
    EXPECT_EQ(seen_first, counts_first);
    EXPECT_EQ(seen_rest, counts_rest);

    for (int k = 0; k < 100; ++k) {
        const std::size_t i = rng() % s.size();
        std::vector<pair> of_i, got;
        for (std::size_t j = i + 1; j < s.size(); ++j)
            if (box_reference::meets(s[i], s[j]))
                of_i.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
        for (const pair& p : want)
            if (p.first == static_cast<std::int64_t>(i)) got.push_back(p);
        ASSERT_EQ(got, of_i) << "box " << i;
    }

    for (const std::size_t block : {std::size_t{1}, std::size_t{9973}, std::size_t{1} << 24}) {
        SCOPED_TRACE(block);
        const overlaps::options opts = options_of(block == 1 ? 2 : 7, topology::closed);
        EXPECT_EQ(
            joined([&](auto sink) { return overlaps::list_pairs(s, sink, opts, block); }, block),
            want);
        EXPECT_EQ(joined(
                      [&](auto sink) {
                          return overlaps::list_pairs_between(first, rest, sink, opts, block);
                      },
                      block),
                  want_between);
    }

    // Stopped by the sink: the blocks until then, and false; an exception
    // from the sink ends the listing.
    std::vector<pair> taken;
    int blocks = 0;
    EXPECT_FALSE(overlaps::list_pairs(
        s,
        [&](std::span<const pair> block) {
            taken.insert(taken.end(), block.begin(), block.end());
            return ++blocks < 3;
        },
        options_of(2, topology::closed), 1000));
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(taken, std::vector<pair>(want.begin(), want.begin() + 3000));
    EXPECT_THROW(overlaps::list_pairs(
                     s, [](std::span<const pair>) -> bool { throw std::runtime_error("full"); }),
                 std::runtime_error);
}

// The strips estimate the pairs they compare from every eighth box of a
// cell in x order: here those are points, and the boxes between them reach
// 200 further, so that they find far more pairs than the estimate allows
// for. The listing, which finds the pairs before it is told where to put
// them, gives up before it makes that room and counts them first.
TEST(Pairs, MorePairsThanTheStripsEstimateAreListedAllTheSame) {
    std::vector<box<std::int32_t>> s;
    for (std::int32_t i = 0; i < 4096; ++i) s.push_back({i, 0, i % 8 == 0 ? i : i + 200, 0});
    const auto want = pairwise(s, topology::closed);
    ASSERT_GT(want.size(), std::size_t{600000});
    for (const unsigned threads : {1u, 7u}) {
        SCOPED_TRACE(threads);
        const overlaps::options opts = options_of(threads, topology::closed);
        EXPECT_EQ(overlaps::pairs(s, opts), want);
        EXPECT_EQ(rows_of(want), rows_made_by([&](const overlaps::pair_slots& slots) {
                      overlaps::pairs_into(s, slots, opts);
                  }));
    }

    tables t;
    for (const auto& b : s)
        t.a.push_back(b.x_low), t.b.push_back(b.y_low), t.c.push_back(b.x_high),
            t.d.push_back(b.y_high);
    const auto strips = strip_lister::make(t, false, 0, [&] { return want.size(); });
    ASSERT_TRUE(strips.has_value());
    ASSERT_LT(2 * strips->compared() + (std::size_t{1} << 16), want.size());
    bool made = false;
    const key_room room(
        [&](std::size_t) {
            made = true;
            return std::span<std::uint64_t>();
        },
        2 * strips->compared());
    EXPECT_THROW(strips->list(0, strips->firsts(), {}, room), too_many_keys);
    EXPECT_FALSE(made);
}

// Boxes of over a hundred partners each, which the strips list and a
// stream counts every box of to cut its blocks: streamed as listed whole.
TEST(Pairs, BoxesOfManyPartnersStreamAsTheWholeList) {
    std::mt19937_64 rng(5);
    const std::vector<box<std::int32_t>> s = box_reference::spread_boxes(rng, 6000, 100000, 20000);
    const auto want = pairwise(s, topology::closed);
    ASSERT_GT(want.size(), std::size_t{6000 * 100});
    for (const unsigned threads : {1u, 7u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(streamed(overlaps::stream_pairs(s, options_of(threads, topology::closed))), want);
    }
}

TEST(Pairs, RowsOfTheWrongSizeAndAskedStopsAreRefused) {
    const std::vector<box<std::int32_t>> s = {{0, 0, 2, 2}, {1, 1, 3, 3}, {2, 2, 4, 4}};  // 3 pairs
    for (const std::size_t slots : {0u, 4u, 5u, 7u, 8u}) {
        std::vector<std::int64_t> out(slots);
        EXPECT_THROW(overlaps::pairs_into(s, out), std::invalid_argument) << slots;
    }
    // Far more pairs than slots: refused once the slots are full, with the
    // count in the message.
    const std::vector<box<std::int32_t>> same(3000, {0, 0, 1, 1});
    for (const unsigned threads : {1u, 7u}) {
        std::vector<std::int64_t> out(10);
        try {
            overlaps::pairs_into(same, out, options_of(threads, topology::closed));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "overlaps: 4498500 pairs but 10 slots to write them into");
        }
    }
    // Slots of the wrong size, and slots that cannot be had.
    for (const std::size_t slots : {0u, 5u, 7u}) {
        std::vector<std::int64_t> out(slots);
        EXPECT_THROW(
            overlaps::pairs_into(same, [&](std::size_t) { return std::span<std::int64_t>(out); }),
            std::invalid_argument)
            << slots;
    }
    EXPECT_THROW(overlaps::pairs_between_into(
                     s, s, [](std::size_t) -> std::span<std::int64_t> { throw std::bad_alloc(); }),
                 std::bad_alloc);
    std::stop_source asked;
    asked.request_stop();
    std::vector<std::int64_t> out(6);
    EXPECT_THROW(overlaps::pairs_into(s, out, {}, asked.get_token()), overlaps::stopped);
    EXPECT_THROW(overlaps::pairs(s, {}, asked.get_token()), overlaps::stopped);
    EXPECT_THROW(overlaps::stream_pairs(s, {}, asked.get_token()), overlaps::stopped);
    overlaps::pair_stream stream = overlaps::stream_pairs(s);
    EXPECT_THROW(stream.next(asked.get_token()), overlaps::stopped);
    EXPECT_TRUE(stream.next().empty()) << "a stopped stream lists nothing more";
}

TEST(Pairs, RefusesNaNAsTheCountsDo) {
    const std::vector<box<double>> s = {{0, 0, 1, 1}, {0, nan, 1, 1}}, r = {{0, 0, 1, 1}};
    const auto message = [](auto&& list) {
        try {
            list();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { overlaps::pairs(s); }), "overlaps: box 1 has a NaN coordinate");
    EXPECT_EQ(message([&] { overlaps::pairs_between(r, s); }),
              "overlaps: box 1 of the second set has a NaN coordinate");
    EXPECT_EQ(message([&] { overlaps::list_pairs(s, [](std::span<const pair>) { return true; }); }),
              "overlaps: box 1 has a NaN coordinate");
    const overlaps::options empty = options_of(0, topology::closed, nan_policy::empty);
    EXPECT_EQ(overlaps::pairs(s, empty), std::vector<pair>{});
    EXPECT_EQ(overlaps::pairs_between(s, r, empty), (std::vector<pair>{{0, 0}}));
}

}  // namespace
