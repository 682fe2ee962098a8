"""Count the overlapping pairs of axis-parallel boxes.

>>> import overlaps
>>> overlaps.count_pairs([[0, 0, 2, 2], [2, 2, 3, 3], [5, 5, 6, 6]])
1
>>> overlaps.count_pairs_between([[0, 0, 2, 2]], [[1.5, 1.5, 9, 9], [3, 3, 4, 4]])
1
"""

from ._overlaps import MAX_THREADS, __version__, count_pairs, count_pairs_between

__all__ = ["count_pairs", "count_pairs_between", "MAX_THREADS", "__version__"]
