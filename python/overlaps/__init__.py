"""Count overlapping axis-parallel boxes: the pairs, and for every box the boxes it overlaps.

>>> import overlaps
>>> overlaps.count_pairs([[0, 0, 2, 2], [2, 2, 3, 3], [5, 5, 6, 6]])
1
>>> overlaps.count_pairs_between([[0, 0, 2, 2]], [[1.5, 1.5, 9, 9], [3, 3, 4, 4]])
1
>>> overlaps.count_each([[0, 0, 2, 2], [2, 2, 3, 3], [1, 1, 5, 5]])
array([2, 2, 2])
>>> overlaps.count_each([[0, 0, 2, 2], [2, 2, 3, 3], [1, 1, 5, 5]], half_open=True)
array([1, 1, 2])
>>> nan = float("nan")
>>> overlaps.count_each_between([[0, 0, 1, 1], [0, 0, nan, 1]], [[1, 1, 2, 2]], nan="empty")
array([1, 0])
"""

from ._overlaps import (MAX_THREADS, __version__, count_each, count_each_between, count_pairs,
                        count_pairs_between, iter_pairs, iter_pairs_between, pairs, pairs_between)

__all__ = ["count_pairs", "count_pairs_between", "count_each", "count_each_between", "pairs",
           "pairs_between", "iter_pairs", "iter_pairs_between", "MAX_THREADS", "__version__"]
