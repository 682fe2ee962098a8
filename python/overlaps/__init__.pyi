from numpy.typing import ArrayLike

__version__: str
MAX_THREADS: int

def count_pairs(boxes: ArrayLike, *, threads: int = 0) -> int: ...
def count_pairs_between(boxes: ArrayLike, others: ArrayLike, *, threads: int = 0) -> int: ...
