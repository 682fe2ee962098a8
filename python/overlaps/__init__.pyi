from typing import Iterator, Literal, Optional, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
MAX_THREADS: int

# Arrays, lists of rows (where None is a missing value), data frames.
_Boxes = ArrayLike | Sequence[Sequence[Optional[float]]]

def count_pairs(boxes: _Boxes, *, threads: int = 0, half_open: bool = False,
                nan: Literal["raise", "empty"] = "raise") -> int: ...
def count_pairs_between(boxes: _Boxes, others: _Boxes, *, threads: int = 0,
                        half_open: bool = False,
                        nan: Literal["raise", "empty"] = "raise") -> int: ...
def count_each(boxes: _Boxes, *, threads: int = 0, half_open: bool = False,
               nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...
def count_each_between(boxes: _Boxes, others: _Boxes, *, threads: int = 0,
                       half_open: bool = False,
                       nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...
def pairs(boxes: _Boxes, *, threads: int = 0, half_open: bool = False,
          nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...
def pairs_between(boxes: _Boxes, others: _Boxes, *, threads: int = 0,
                  half_open: bool = False,
                  nan: Literal["raise", "empty"] = "raise") -> NDArray[np.int64]: ...

class PairIterator(Iterator[NDArray[np.int64]]):
    def __next__(self) -> NDArray[np.int64]: ...
    def close(self) -> None: ...

def iter_pairs(boxes: _Boxes, *, chunk_size: int, threads: int = 0, half_open: bool = False,
               nan: Literal["raise", "empty"] = "raise") -> PairIterator: ...
def iter_pairs_between(boxes: _Boxes, others: _Boxes, *, chunk_size: int,
                       threads: int = 0, half_open: bool = False,
                       nan: Literal["raise", "empty"] = "raise") -> PairIterator: ...
