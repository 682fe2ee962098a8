from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
MAX_THREADS: int

def count_pairs(boxes: ArrayLike, *, threads: int = 0, half_open: bool = False,
                nan: Literal["raise", "empty"] = "raise") -> int: ...
def count_pairs_between(boxes: ArrayLike, others: ArrayLike, *, threads: int = 0,
                        half_open: bool = False,
                        nan: Literal["raise", "empty"] = "raise") -> int: ...
def count_each(boxes: ArrayLike, *, threads: int = 0, half_open: bool = False,
               nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...
def count_each_between(boxes: ArrayLike, others: ArrayLike, *, threads: int = 0,
                       half_open: bool = False,
                       nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...
