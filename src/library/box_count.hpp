#pragma once

// The counts of boxes in memory behind the library's interface, for every
// element type.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include "count/count.hpp"
#include "count/count_each.hpp"
#include "count/count_grid.hpp"
#include "count/count_sweep.hpp"
#include "library/box_tables.hpp"
#include "overlaps/overlaps.hpp"
#include "support/threads.hpp"

// The threads a count of the caller's runs on: threads, or every CPU the
// process may run on for 0; workers starts no more than max_threads, nor
// more than a job has chunks for.
static_assert(overlaps::max_threads == workers::max_threads);
inline unsigned threads_for(unsigned threads) { return threads > 0 ? threads : available_cpus(); }

// Returns count(w) for the workers that opts asks for, as every count of the
// library runs: its calling thread's runtime data claimed before all else
// (see claim_thread_data; should that fail, nothing could be thrown to say
// so, and the count goes on), a stop asked of token passed on to the
// workers, and their stop thrown as overlaps::stopped once they have let go
// of the boxes. The workers are the call's own, or with kept, those kept
// there from one call to the next.
template <class F>
auto on_workers(const overlaps::options& opts, std::stop_token token, F count,
                kept_workers* kept = nullptr) -> decltype(count(std::declval<workers&>())) {
    claim_thread_data();
    std::optional<stop_request> stop;
    if (token.stop_possible()) stop.emplace(std::move(token));
    try {
        if (stop && stop->asked) throw workers::stopped{};
        stop_request* const request = stop ? &*stop : nullptr;
        if (kept == nullptr) {
            workers w(threads_for(opts.threads), request);
            return count(w);
        }
        // The kept workers are no longer stopped by this call's request
        // once it ends.
        struct watching {
            workers& w;
            ~watching() { w.watch(nullptr); }
        } const on{kept->get(threads_for(opts.threads), request)};
        return count(on.w);
    } catch (const workers::stopped&) {
        throw overlaps::stopped();
    }
}

// Throws std::invalid_argument unless out has a slot for every box.
inline void check_out_size(std::size_t boxes, std::size_t out) {
    if (out != boxes)
        throw std::invalid_argument("overlaps: " + std::to_string(boxes) + " boxes but " +
                                    std::to_string(out) + " counts to write");
}

// The overlapping pairs of one box from each set on w, all on one ranking
// of the union's values: in one sweep over the union that counts only the
// pairs across the sets; on a small grid, or for few boxes, those within the
// union less those within each set.
template <coordinate T>
std::int64_t pairs_between_on(const overlaps::box_view<T>& boxes,
                              const overlaps::box_view<T>& others, const overlaps::options& opts,
                              workers& w) {
    const overlaps::box_view<T> sets[] = {boxes, others};
    tables all = tables_from<T>(sets, w, opts);  // checks both sets, even when one is empty
    if (boxes.size == 0 || others.size == 0) return 0;
    if (all.stored() >= sweep_threshold && all.stored() < (std::size_t{1} << 30) &&
        !fits_grid(all, w))
        return count_pairs_sweep(std::move(all), w, default_band_bits, boxes.size);
    const auto rows = [&all, &w](std::size_t begin, std::size_t end) {
        const auto from = static_cast<std::ptrdiff_t>(begin), to = static_cast<std::ptrdiff_t>(end);
        tables part;
        // A stop is looked for before each column is copied.
        for (auto [part_column, all_column] : {std::pair{&part.a, &all.a},
                                               {&part.b, &all.b},
                                               {&part.c, &all.c},
                                               {&part.d, &all.d}}) {
            w.poll();
            part_column->assign(all_column->begin() + from, all_column->begin() + to);
        }
        return part;
    };
    tables first = rows(0, boxes.size), second = rows(boxes.size, all.stored());
    const std::int64_t n = count_pairs(std::move(all), w);
    return n - count_pairs(std::move(first), w) - count_pairs(std::move(second), w);
}

// The overlapping pairs within boxes.
template <coordinate T>
std::int64_t count_box_pairs(const overlaps::box_view<T>& boxes, const overlaps::options& opts,
                             std::stop_token stop = {}) {
    return on_workers(opts, std::move(stop), [&](workers& w) {
        return count_pairs(tables_from<T>({&boxes, 1}, w, opts), w);
    });
}

// The overlapping pairs of one box from each set.
template <coordinate T>
std::int64_t count_box_pairs_between(const overlaps::box_view<T>& boxes,
                                     const overlaps::box_view<T>& others,
                                     const overlaps::options& opts, std::stop_token stop = {}) {
    return on_workers(opts, std::move(stop),
                      [&](workers& w) { return pairs_between_on(boxes, others, opts, w); });
}

// out[i]: the boxes of the set that overlap box i, itself aside.
template <coordinate T>
void count_box_each(const overlaps::box_view<T>& boxes, std::span<std::int64_t> out,
                    const overlaps::options& opts, std::stop_token stop = {}) {
    on_workers(opts, std::move(stop), [&](workers& w) {
        check_out_size(boxes.size, out.size());
        count_each(tables_from<T>({&boxes, 1}, w, opts), out, false, w);
    });
}

// out[i]: the boxes of others that overlap box i of boxes.
template <coordinate T>
void count_box_each_between(const overlaps::box_view<T>& boxes, const overlaps::box_view<T>& others,
                            std::span<std::int64_t> out, const overlaps::options& opts,
                            std::stop_token stop = {}) {
    on_workers(opts, std::move(stop), [&](workers& w) {
        check_out_size(boxes.size, out.size());
        const overlaps::box_view<T> sets[] = {boxes, others};
        count_each(tables_from<T>(sets, w, opts), out, true, w);
    });
}

// Closed boxes, NaN refused, on threads (0: every CPU).
inline overlaps::options on_threads(unsigned threads) {
    overlaps::options opts;
    opts.threads = threads;
    return opts;
}
