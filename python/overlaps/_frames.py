"""Which columns of a data frame hold the boxes: the one rule of the local calls and Dask's."""

NAMES = ("minx", "miny", "maxx", "maxy")


def box_columns(columns, name="boxes"):
    """The labels of the four columns to read, in the order x_low, y_low, x_high, y_high.

    A frame read by name has all of minx, miny, maxx and maxy, in any order and beside any other
    columns. One with some of them but not all is refused, naming the missing ones, since its
    first four columns would be a guess. One with none of them is read by position, and only
    when it has exactly four columns.
    """
    labels = list(columns)
    present = [n for n in NAMES if n in labels]
    if len(present) == len(NAMES):
        return list(NAMES)
    if present:
        missing = ", ".join(n for n in NAMES if n not in present)
        raise ValueError(f"{name} has columns {', '.join(present)} but not {missing}: give all"
                         f" of {', '.join(NAMES)}, or exactly four columns in that order")
    if len(labels) != 4:
        raise ValueError(f"{name} must have the columns {', '.join(NAMES)}, or exactly four"
                         f" columns, not {len(labels)}: {', '.join(map(str, labels))}")
    return labels
