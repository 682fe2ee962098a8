"""The pairwise test in NumPy that the Python tests check the module against."""

import numpy as np


def meets(a, b, half_open=False):
    """Whether box i of a meets box j of b, compared in the arrays' own dtype: closed boxes
    [low, high], or half-open ones [low, high). A row with a NaN meets nothing."""
    a, b = np.asarray(a), np.asarray(b)
    below = np.less if half_open else np.less_equal
    ok_a = below(a[:, 0], a[:, 2]) & below(a[:, 1], a[:, 3])
    ok_b = below(b[:, 0], b[:, 2]) & below(b[:, 1], b[:, 3])
    return (ok_a[:, None] & ok_b[None, :]
            & below(a[:, None, 0], b[None, :, 2]) & below(b[None, :, 0], a[:, None, 2])
            & below(a[:, None, 1], b[None, :, 3]) & below(b[None, :, 1], a[:, None, 3]))
