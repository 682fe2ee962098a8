"""The classes of a box's copy in a cell, and which pairs of classes a cell counts, and how.

A copy's class is 2 * group + low. The group says where the box's lower corner lies next to the
cell: inside it (I: 0), left of it (L: 1), below it (B: 2), both (LB: 3); and LB copies that cover
the cell (4), L copies that span it (5) and B copies that span it (6), each as far as any lower
corner in the cell reaches. low is 1 when the box belongs to a finer level than the cell.

A pair belongs to the cell that holds the lower-left corner of its intersection (the larger low on
each axis), on the level of the coarser of its two boxes. So a cell owns the pairs of I with any
group and of L (1, 5) with B (2, 6), with at least one box of the cell's own level. A covering copy
overlaps every I box there, and a spanning L copy every spanning B copy: those pairs are products
of the cells' tallies, and are not sent for. A spanning copy meets the other groups it pairs with
along one axis already, so whether it overlaps one of them is a question about the other axis
alone: a spanning B copy's along x, a spanning L copy's along y. A listing of the pairs names
every pair, so it is sent every copy the cell owns a pair of, and asks the library for them all.
"""

import numpy as np

CLASSES = 14

_OWNED = {(0, g) for g in range(7)} | {(1, 2), (1, 6), (5, 2), (5, 6)}
_TALLIED = {(0, 4), (5, 6)}
_ALONG = ({(0, 6), (1, 6)}, {(0, 5), (5, 2)})


def class_pairs(groups):
    """The matrix m[p, q] of the classes whose groups are a pair of groups, either way round,
    where at least one of the two is of the cell's own level."""
    pairs = {(p, q) for p, q in groups} | {(q, p) for p, q in groups}
    return np.array([[(p // 2, q // 2) in pairs and not (p % 2 and q % 2)
                      for q in range(CLASSES)] for p in range(CLASSES)])


# PARTNERS[p, q]: copies of classes p and q make pairs the cell counts with the library;
# ALONG[axis][p, q]: pairs it counts along one axis; SENT: either; TALLIED[p, q]: pairs it counts
# from the tallies.
PARTNERS = class_pairs(_OWNED - _TALLIED - _ALONG[0] - _ALONG[1])
ALONG = [class_pairs(pairs) for pairs in _ALONG]
SENT = PARTNERS | ALONG[0] | ALONG[1]
TALLIED = class_pairs(_TALLIED)
# LISTED[p, q]: copies of classes p and q make pairs the cell owns, all of which a listing asks the
# library for.
LISTED = class_pairs(_OWNED)


def _terms(cross):
    """(p, the classes q, the axis or None) for every class p with partners: for one set, each
    unordered pair of classes once, p with the classes q > p, and with itself where PARTNERS says
    so (I of the cell's level only); for two, every class p of the first with every class q of
    the second."""
    return [(p, [q for q in range(0 if cross else p + 1, CLASSES) if m[p, q]], axis)
            for m, axis in ((PARTNERS, None), (ALONG[0], 0), (ALONG[1], 1))
            for p in range(CLASSES)]


SELF_TERMS = _terms(cross=False)
CROSS_TERMS = _terms(cross=True)


def _listed_terms(cross):
    """(p, the classes q, whether p pairs with itself) for every class p with partners in a
    listing: for one set, each unordered pair of classes once; for two, every class p of the
    first with every class q of the second."""
    return [(p, [q for q in range(0 if cross else p + 1, CLASSES) if LISTED[p, q]],
             not cross and bool(LISTED[p, p])) for p in range(CLASSES)]


LISTED_SELF_TERMS = _listed_terms(cross=False)
LISTED_CROSS_TERMS = _listed_terms(cross=True)
