// SPDX-License-Identifier: MIT
// Ratios against a yardstick on a shared, noisy machine.
//
// Ours and the yardstick run in alternating rounds of the same run (the order
// flips every round, so neither side always goes first after the other has
// warmed or cooled the caches), and every round gives one ratio. A figure is
// the median of those ratios with its spread (the middle half, first to third
// quartile): a best-of would hide exactly the slow phases a user meets.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Higher is better for a speed ratio (yardstick time / our time), lower for a
// cost ratio (our time / the floor's time).
enum class Goal { kAtLeast, kAtMost };

struct Figure {
    std::string name;
    double median = 0, q1 = 0, q3 = 0;  // ratio
    double ours_ns = 0, theirs_ns = 0;  // median time per call
    double goal = 0;
    Goal kind = Goal::kAtLeast;
    bool info = false;  // reported, no goal
    bool met() const { return info || (kind == Goal::kAtLeast ? median >= goal : median <= goal); }
};

inline double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const size_t i = static_cast<size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

inline double batch_ns(const std::function<void()>& one, int calls) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) one();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

// `calls` calls per batch, `rounds` alternating rounds. ratio = theirs / ours
// for kAtLeast, ours / theirs for kAtMost.
inline Figure compare(const std::string& name, const std::function<void()>& ours, const std::function<void()>& theirs,
                      int calls, double goal, Goal kind = Goal::kAtLeast, int rounds = 31) {
    batch_ns(ours, calls);  // warm up both
    batch_ns(theirs, calls);
    std::vector<double> ratios, a, b;
    for (int r = 0; r < rounds; ++r) {
        double o, t;
        if (r % 2 == 0) {
            o = batch_ns(ours, calls);
            t = batch_ns(theirs, calls);
        } else {
            t = batch_ns(theirs, calls);
            o = batch_ns(ours, calls);
        }
        a.push_back(o);
        b.push_back(t);
        ratios.push_back(kind == Goal::kAtLeast ? t / o : o / t);
    }
    Figure f;
    f.name = name;
    f.median = quantile(ratios, 0.5);
    f.q1 = quantile(ratios, 0.25);
    f.q3 = quantile(ratios, 0.75);
    f.ours_ns = quantile(a, 0.5);
    f.theirs_ns = quantile(b, 0.5);
    f.goal = goal;
    f.kind = kind;
    return f;
}

inline void print(const std::vector<Figure>& figures, const char* ours_label, const char* theirs_label) {
    std::printf("%-44s %11s %11s %8s %15s %9s  %s\n", "figure", ours_label, theirs_label, "median", "spread (q1-q3)",
                "goal", "result");
    int met = 0, goals = 0;
    for (const Figure& f : figures) {
        char goal[16];
        if (f.info)
            std::snprintf(goal, sizeof goal, "(info)");
        else
            std::snprintf(goal, sizeof goal, "%s %.2fx", f.kind == Goal::kAtLeast ? ">=" : "<=", f.goal);
        std::printf("%-44s %11.0f %11.0f %7.2fx %7.2f-%-7.2f %9s  %s\n", f.name.c_str(), f.ours_ns, f.theirs_ns,
                    f.median, f.q1, f.q3, goal, f.info ? "" : (f.met() ? "met" : "MISSED"));
        if (!f.info) {
            ++goals;
            met += f.met();
        }
    }
    std::printf("goals met: %d of %d (a missed goal is a figure, not a failure)\n", met, goals);
}

}  // namespace bench
