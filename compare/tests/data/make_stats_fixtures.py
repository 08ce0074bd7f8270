#!/usr/bin/python3
# Writes stats_fixtures.json: the values that the statistics of opcost-compare must
# reproduce, computed here by scipy and statsmodels (Debian: python3-scipy,
# python3-statsmodels) or by brute force, not by the program's own algorithms. Run it
# again only when a case is added; the tests read the file and need no Python.
import functools
import json
import math
import os

import numpy as np
from scipy import stats
from statsmodels.stats.multitest import multipletests

rng = np.random.default_rng(20261222)


def printed(values):
    """Figures as the report prints them: two decimals."""
    return [round(float(v), 2) for v in values]


def draws(k, centre, cv):
    return printed(centre * (1 + cv * rng.standard_normal(k)))


# The exact distribution of U is used for a side of up to 20 runs, while the number of
# orderings of the two sides stays below 2^53, and without ties.
EXACT_RUNS = 20


def exact_possible(m, n):
    return min(m, n) <= EXACT_RUNS and math.comb(m + n, m) < 2 ** 53


def spaced(k, start, step):
    """k figures in steps, none equal to another."""
    return [round(start + step * i, 4) for i in range(k)]


# Mann-Whitney: scipy's two-sided test, exact where the program's is, else asymptotic.
pairs = {
    "apart5": ([1.10, 1.12, 1.15, 1.11, 1.13], [2.01, 2.05, 2.03, 2.10, 2.02]),
    "overlap5": ([1.10, 1.32, 1.15, 1.41, 1.23], [1.21, 1.35, 1.18, 1.50, 1.44]),
    "three": ([0.30, 0.31, 0.29], [0.52, 0.50, 0.55]),
    "single": ([3.0], [4.0]),
    "uneven": ([2.5, 2.7, 2.6, 2.9], draws(12, 2.8, 0.05)),
    "tiedsmall": ([0.27, 0.27, 0.28, 0.27, 0.33], [0.27, 0.30, 0.31, 0.33, 0.29]),
    "equal": ([0.5, 0.5, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5, 0.5]),
    "large15": (draws(15, 303.7, 0.03), draws(15, 250.1, 0.03)),
    "tied40": (draws(40, 0.30, 0.10), draws(40, 0.31, 0.10)),
    "nine": (draws(9, 64.1, 0.04), draws(9, 62.0, 0.04)),
    "mood": (draws(10, 28.0, 0.02) + draws(5, 51.0, 0.02), draws(15, 30.0, 0.02)),
    # The limit of the exact test, and one past it: on the number of runs of a side, and on
    # the orderings of an uneven pair.
    "twenty": (spaced(20, 1.0, 0.013), spaced(20, 1.1031, 0.011)),
    "twentyone": (spaced(21, 1.0, 0.013), spaced(21, 1.1031, 0.011)),
    "twentyforty": (spaced(20, 1.0, 0.013), spaced(40, 1.1031, 0.0052)),
    "twentyfortyfive": (spaced(20, 1.0, 0.013), spaced(45, 1.1031, 0.0047)),
}
mann_whitney = []
for name, (x, y) in pairs.items():
    exact = exact_possible(len(x), len(y)) and len(set(x + y)) == len(x + y)
    result = stats.mannwhitneyu(x, y, alternative="two-sided", method="exact" if exact else "asymptotic")
    mann_whitney.append({"name": name, "x": x, "y": y, "u": float(result.statistic), "p": float(result.pvalue),
                         "exact": exact})


# The interval rank from the counts of every U, by the recurrence on the largest value of
# the two sides (it is of the first side, adding n to U, or of the second), in whole
# numbers; the rank is the smallest u whose cumulative share reaches 2.5 %.
@functools.lru_cache(maxsize=None)
def u_counts(m, n):
    if m == 0 or n == 0:
        return (1,)
    with_x, with_y = u_counts(m - 1, n), u_counts(m, n - 1)
    counts = [0] * (m * n + 1)
    for u, c in enumerate(with_x):
        counts[u + n] += c
    for u, c in enumerate(with_y):
        counts[u] += c
    return tuple(counts)


def rank_by_counts(m, n):
    counts = u_counts(m, n)
    total = sum(counts)
    assert total == math.comb(m + n, m)
    below = 0
    for u, c in enumerate(counts):
        below += c
        if below / total >= 0.025 - 1e-12:
            return u
    return 0


def rank_by_normal(m, n):
    sd = math.sqrt(m * n * (m + n + 1) / 12)
    return max(0, math.floor(m * n / 2 - stats.norm.ppf(0.975) * sd + 0.5))


ranks = []
for m, n in [(1, 1), (2, 2), (3, 3), (3, 4), (4, 4), (5, 5), (6, 6), (3, 12), (8, 8), (8, 10), (7, 9), (9, 9),
             (10, 10), (15, 15), (40, 40), (12, 30), (20, 20), (21, 21), (20, 40), (20, 45)]:
    ranks.append({"m": m, "n": n, "rank": rank_by_counts(m, n) if exact_possible(m, n) else rank_by_normal(m, n)})


# The ratio x / y: the median of the pairwise ratios, and the interval ends as the
# rank-th smallest of each pair's lowest corner ratio and the rank-th largest of its
# highest, the corners being the figures moved by their rounding either way.
def ratio_case(name, x, xr, y, yr):
    m, n = len(x), len(y)
    rank = rank_by_counts(m, n) if exact_possible(m, n) else rank_by_normal(m, n)
    lows, highs = [], []
    for b in y:
        for a in x:
            # A base that its rounding can bring to zero or below leaves the ratio open.
            corners = [(a + da) / (b + db) for da in (-xr, xr) for db in (-yr, yr)] if b - yr > 0 else None
            lows.append(min(corners) if corners else -math.inf)
            highs.append(max(corners) if corners else math.inf)
    lows.sort()
    highs.sort()

    def finite(v):
        return v if math.isfinite(v) else None

    return {"name": name, "x": x, "x_rounding": xr, "y": y, "y_rounding": yr,
            "value": float(np.median([a / b for b in y for a in x if b > 0])),
            "low": finite(lows[rank - 1]) if rank else None, "high": finite(highs[-rank]) if rank else None}


ratios = [
    ratio_case("apart5", *pairs["apart5"][:1], 0.005, pairs["apart5"][1], 0.005),
    ratio_case("overlap5", pairs["overlap5"][0], 0.005, pairs["overlap5"][1], 0.005),
    ratio_case("large15", pairs["large15"][0], 0.005, pairs["large15"][1], 0.005),
    ratio_case("coarse", [23.67, 35.50, 23.67, 11.83, 23.67], 11.84, [2.01, 2.05, 2.03, 2.10, 2.02], 0.005),
    ratio_case("basenearzero", [0.30, 0.31, 0.29, 0.33, 0.30], 0.005, [0.02, 0.01, 0.02, 0.03, 0.02], 0.015),
    ratio_case("negative", [-0.09, -0.12, 0.02, -0.05, -0.10, -0.08], 0.005, [0.36, 0.35, 0.37, 0.36, 0.38, 0.40],
               0.005),
    ratio_case("basenegative", [0.05, 0.06, 0.04, 0.05, 0.07, 0.05, 0.06, 0.04, 0.05, 0.06], 0.005,
               [0.19, 0.21, -0.03, 0.18, 0.22, 0.00, 0.20, 0.19, 0.21, 0.17], 0.005),
    ratio_case("three", pairs["three"][0], 0.005, pairs["three"][1], 0.005),
    ratio_case("nine", pairs["nine"][0], 0.01, pairs["nine"][1], 0.01),
]

# Benjamini-Hochberg, by statsmodels.
p_sets = {
    "mixed": [0.01, 0.04, 0.03, 0.005, 0.5, 0.2, 0.04, 0.0001, 0.9, 0.049],
    "allnull": [0.79, 0.31, 0.55, 0.09, 0.97, 0.44, 0.12, 0.68],
    "ties": [0.0079, 0.0079, 0.0079, 0.0079, 1.0],
    "forty-five": [float(p) for p in np.concatenate([rng.uniform(0, 0.002, 30), rng.uniform(0, 1, 15)])],
}
adjusted = [{"name": name, "p": p, "adjusted": [float(q) for q in multipletests(p, method="fdr_bh")[1]]}
            for name, p in p_sets.items()]

# Spread: numpy's median and extremes, scipy's median absolute deviation.
spread_sets = {
    "odd": [0.27, 0.27, 0.33, 0.27, 0.28],
    "even": [303.7, 299.1, 310.2, 560.4, 301.0, 305.5],
    "negative": [-0.09, -0.12, 0.02, -0.05],
    "one": [2.0],
}
spreads = [{"name": name, "values": v, "median": float(np.median(v)), "min": min(v), "max": max(v),
            "mad": float(stats.median_abs_deviation(v))} for name, v in spread_sets.items()]

# Forty draws of each of two distributions, whose first five are the k = 5 sample: one
# steady (3 % noise around 2.5 ns), one that wanders anywhere from 0.6 to 1.4 times that.
steady = draws(40, 2.5, 0.03)
wandering = printed(2.5 * rng.uniform(0.6, 1.4, 40))
distributions = {"steady": steady, "wandering": wandering}
for name, values in distributions.items():
    for k in (5, 40):
        v = values[:k]
        print(f"{name} k={k}: mad/median = {stats.median_abs_deviation(v) / np.median(v):.3f}")

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "stats_fixtures.json"), "w") as out:
    json.dump({"mann_whitney": mann_whitney, "interval_ranks": ranks, "ratios": ratios, "adjusted_p": adjusted,
               "spreads": spreads, "distributions": distributions}, out, indent=1)
    out.write("\n")
